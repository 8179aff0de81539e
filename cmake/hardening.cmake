# Hardening of every program and library built here, for ELF systems, with
# the flags Debian builds its own packages with:
#
#   -fstack-protector-strong   a canary in each function with a local array or
#                              a local whose address is taken
#   -D_FORTIFY_SOURCE=2        bounds-checked memcpy, snprintf, read and the
#                              like wherever the compiler knows the sizes; it
#                              needs optimisation, so not in a Debug build, and
#                              is left to the sanitizers where they run, as
#                              they check the same calls themselves
#   PIE                        the program loads at a random address
#   -Wl,-z,relro,-z,now        every relocation resolved at start, then the
#                              tables made read-only
#
# The installed program (cmake --install and the Debian package alike) is
# stripped of its symbols and of the compiler's .comment section; the one in
# the build folder keeps its symbols for profilers and debuggers.
#
# Included before any target is defined. -DBRYLLO_HARDEN=OFF leaves all of
# it out; a Windows build has none of it.

set(BRYLLO_HARDENED OFF)
if(BRYLLO_HARDEN AND CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
  set(BRYLLO_HARDENED ON)

  add_compile_options(-fstack-protector-strong)
  string(FIND "${CMAKE_CXX_FLAGS}" "-fsanitize" BRYLLO_SANITIZING)
  if(BRYLLO_SANITIZING EQUAL -1)
    # Undefined first, so a level that the compiler or the flags predefine
    # gives way instead of warning about a redefinition.
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()

  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)

  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()

# Installs `target`, a program installed to the bin folder of `component`,
# stripped; called after its install(TARGETS). Does nothing without
# hardening.
function(bryllo_strip_installed_program target component)
  if(NOT BRYLLO_HARDENED OR NOT CMAKE_STRIP)
    return()
  endif()
  install(CODE "
    set(bryllo_stripped \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>\")
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-all --remove-section=.comment \"\${bryllo_stripped}\"
                    RESULT_VARIABLE bryllo_strip_result)
    if(NOT bryllo_strip_result EQUAL 0)
      message(FATAL_ERROR \"${CMAKE_STRIP} failed on \${bryllo_stripped}\")
    endif()"
    COMPONENT ${component})
endfunction()

# The Windows build's package: `cpack -G ZIP` in the build folder (after the
# build) makes bryllo-<version>-win64.zip with one folder of the same name
# holding
#
#   bryllo.exe    the program, statically linked: it needs no DLL beyond
#                 those every Windows has
#   bryllo.txt    the manual page rendered as plain text (groff -Tascii),
#                 its lines ended by CR LF; the page of a Windows build is
#                 written for Windows (see manual-page.cmake)
#   bry.exe       the script front end, linked the same way
#   bry.txt       its manual page as plain text
#   LICENSE.txt   the licence
#   bryllo.dll    the library as a DLL (see windows-dll.cmake), with
#   lib/libbryllo.dll.a  its import library and lib/bryllo.def its exports
#   include/bryllo/      bryllo.h, bryllo_c.h and version.h
#
# These are the component "windows", which `cmake --install` leaves out
# (it installs the same program below bin/ as on any system). Included by
# packaging.cmake in a Windows build, in place of the Debian package.

find_program(BRYLLO_GROFF groff)
mark_as_advanced(BRYLLO_GROFF)
if(NOT BRYLLO_GROFF)
  message(STATUS "The Windows ZIP package is off: it needs groff for its text manual (`apt-get install groff-base`).")
  return()
endif()

# Plain text, no overstriking: grotty's -c keeps it from colour escapes,
# -b, -u and -o from bold, underlining and any other overstriking. Lines end
# in CR LF, as Notepad and the rest of Windows expect.
set(BRYLLO_MANUAL_TEXTS "")
foreach(page bryllo bry)
  set(text ${PROJECT_BINARY_DIR}/doc/${page}.txt)
  add_custom_command(
    OUTPUT ${text}
    COMMAND ${BRYLLO_GROFF} -man -Tascii -P-c -P-b -P-u -P-o ${PROJECT_BINARY_DIR}/doc/${page}.1 > ${text}.lf
    COMMAND ${CMAKE_COMMAND} -DIN=${text}.lf -DOUT=${text} -P ${CMAKE_CURRENT_LIST_DIR}/crlf-text.cmake
    DEPENDS ${PROJECT_BINARY_DIR}/doc/${page}.1 ${CMAKE_CURRENT_LIST_DIR}/crlf-text.cmake
    COMMENT "Rendering the manual page ${page}.1 as text"
    VERBATIM)
  list(APPEND BRYLLO_MANUAL_TEXTS ${text})
endforeach()
add_custom_target(bryllo_manual_text ALL DEPENDS ${BRYLLO_MANUAL_TEXTS})

install(TARGETS bryllo bry RUNTIME DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)
install(FILES ${BRYLLO_MANUAL_TEXTS} DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT windows EXCLUDE_FROM_ALL)
install(TARGETS ${BRYLLO_DLL}
        RUNTIME DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL
        ARCHIVE DESTINATION lib COMPONENT windows EXCLUDE_FROM_ALL)
install(FILES ${BRYLLO_DLL_DEF} DESTINATION lib COMPONENT windows EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/include/bryllo/bryllo.h ${PROJECT_SOURCE_DIR}/include/bryllo/bryllo_c.h
              ${PROJECT_BINARY_DIR}/include/bryllo/version.h
        DESTINATION include/bryllo COMPONENT windows EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR "ZIP")
set(CPACK_PACKAGE_NAME "bryllo")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Bryllo")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME "bryllo-${PROJECT_VERSION}-win64")
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL windows)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_ARCHIVE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}")
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

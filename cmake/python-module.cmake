# The Python module bryllo (python/), a C extension built by setuptools for
# one interpreter against one of this build's libraries; nothing is
# downloaded.
#
#   bryllo_find_python(<result>)   the system's python3 (Debian's /usr/bin
#                                  one before any other on PATH) when it has
#                                  its headers and setuptools, else empty
#   bryllo_add_python_module(<target> <library target> <folder>)
#                                  builds the package bryllo into <folder>
#                                  (<folder>/bryllo/...), linked with the
#                                  library: a static one with the C++
#                                  runtime it needs, a shared one by its
#                                  SONAME, found at run time where the
#                                  system keeps libraries. Like the
#                                  programs it carries no debug information,
#                                  so the same sources make the same bytes
#                                  in any build folder.

function(bryllo_find_python result)
  find_program(BRYLLO_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(BRYLLO_PYTHON python3)
  mark_as_advanced(BRYLLO_PYTHON)
  set(${result} "" PARENT_SCOPE)
  if(NOT BRYLLO_PYTHON)
    return()
  endif()
  execute_process(COMMAND ${BRYLLO_PYTHON} -c
                  "import os, sysconfig, setuptools; assert os.path.exists(os.path.join(sysconfig.get_paths()['include'], 'Python.h'))"
                  RESULT_VARIABLE usable OUTPUT_QUIET ERROR_QUIET)
  if(usable EQUAL 0)
    set(${result} ${BRYLLO_PYTHON} PARENT_SCOPE)
  endif()
endfunction()

function(bryllo_add_python_module target library folder)
  set(library_dir $<TARGET_LINKER_FILE_DIR:${library}>)
  get_target_property(type ${library} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    set(link_flags --libraries stdc++)
  else()
    set(link_flags "")
  endif()
  set(sources ${PROJECT_SOURCE_DIR}/python/bryllo/__init__.py ${PROJECT_SOURCE_DIR}/python/bryllo/__main__.py
              ${PROJECT_SOURCE_DIR}/python/bryllo/_file.py ${PROJECT_SOURCE_DIR}/python/bryllo/_bryllo.pyi
              ${PROJECT_SOURCE_DIR}/python/bryllo/py.typed)
  add_custom_command(
    OUTPUT ${folder}/bryllo/built
    COMMAND ${CMAKE_COMMAND} -E env CFLAGS=-g0 ${BRYLLO_PYTHON} setup.py -q build_ext --build-lib ${folder} --build-temp ${folder}-temp
            --include-dirs ${PROJECT_SOURCE_DIR}/include:${PROJECT_BINARY_DIR}/include
            --library-dirs ${library_dir} ${link_flags}
    COMMAND ${CMAKE_COMMAND} -E copy ${sources} ${folder}/bryllo
    COMMAND ${CMAKE_COMMAND} -E touch ${folder}/bryllo/built
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/python
    DEPENDS ${sources} ${PROJECT_SOURCE_DIR}/python/bryllo/_bryllo.c ${PROJECT_SOURCE_DIR}/python/setup.py ${library}
    COMMENT "Building the Python module bryllo against ${library}" VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${folder}/bryllo/built)
endfunction()

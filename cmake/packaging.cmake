# Installation and the Debian package.
#
# `cmake --install <build> --prefix <dir>` puts below <dir> (and the library,
# see library.cmake); no root is needed for a prefix the user owns:
#
#   bin/bryllo                          stripped (see hardening.cmake)
#   bin/bry                             the script front end, stripped
#   bin/unbry, bin/brycat               links to bry (not on Windows)
#   share/man/man1/bryllo.1             the manual page
#   share/man/man1/bry.1                bry's page; unbry.1 and brycat.1 link to it
#   share/doc/bryllo/README.md          building, the Linux behaviour, the format
#   share/doc/bryllo/copyright          the licence, machine-readable (DEP-5)
#   share/doc/bryllo/changelog.gz       the releases, in Debian's format
#
# `cpack -G DEB` in a build folder configured with CMAKE_INSTALL_PREFIX=/usr
# (`cmake --workflow --preset package` does it all) makes, in one run, the
# packages of the install components, the library split as Debian splits
# one (libzstd1 and libzstd-dev):
#
#   bryllo_<version>_<arch>.deb          "program": the programs (linked with
#                                        the static library, as always), the
#                                        pages and the bash completion, the
#                                        README compressed as Debian expects
#   libbryllo1_<version>_<arch>.deb      "runtime": the shared library under
#                                        its SONAME, with its shlibs file
#                                        and the ldconfig trigger
#   libbryllo-dev_<version>_<arch>.deb   "development": the headers, the .so
#                                        link, the static library, the CMake
#                                        files and the pkg-config file
#   python3-bryllo_<version>_<arch>.deb  "python": the module bryllo, linked
#                                        with libbryllo1 (made when the
#                                        system's python3 has its headers)
#
# the library's files below lib/<multiarch>, where GNUInstallDirs puts them
# for the prefix /usr. All are reproducible: the time of every file in them
# is SOURCE_DATE_EPOCH, the release day's midnight (UTC) unless the
# environment sets it.
#
# The version comes from project() alone and the release day from
# BRYLLO_RELEASE_DATE beside it: they reach the banner and the library through
# the generated header bryllo/version.h, the
# manual page's header and the changelog's newest entry through
# configure_file below, and the package through CPACK_PACKAGE_VERSION.
# Older changelog entries, when there are any, are written out in full below
# the newest one in doc/changelog.in.
#
# BRYLLO_PACKAGE makes the package possible: ON, OFF, or AUTO (the
# default), which is ON on Linux when the package's tools are here and OFF
# otherwise, with a line saying so. Its tools are `file`, with which CPack
# finds the programs to scan, and dpkg-shlibdeps (package dpkg-dev), which
# gives the Depends line; without it CPack would silently make a package
# that depends on nothing. Asked for with ON, a missing tool stops the
# configuration with a message naming it, so the package can never be made
# without them; the program and the library build either way. The packages
# are made from a static build for the prefix /usr alone; any other build
# has them off, and says so (AUTO) or stops (ON).

find_program(BRYLLO_GZIP gzip)
mark_as_advanced(BRYLLO_GZIP)
if(BRYLLO_PACKAGE STREQUAL "AUTO")
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(BRYLLO_PACKAGE_WANTED ON)
  else()
    set(BRYLLO_PACKAGE_WANTED OFF)
  endif()
elseif(BRYLLO_PACKAGE)
  set(BRYLLO_PACKAGE_WANTED ON)
else()
  set(BRYLLO_PACKAGE_WANTED OFF)
endif()
if(BRYLLO_PACKAGE_WANTED AND (BUILD_SHARED_LIBS OR NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr"))
  set(BRYLLO_PACKAGE_WHY "The Debian packages are made from a static build configured with "
      "CMAKE_INSTALL_PREFIX=/usr (`cmake --workflow --preset package`)")
  if(BRYLLO_PACKAGE STREQUAL "AUTO")
    message(STATUS ${BRYLLO_PACKAGE_WHY} ": this build has them off.")
    set(BRYLLO_PACKAGE_WANTED OFF)
  else()
    message(FATAL_ERROR ${BRYLLO_PACKAGE_WHY} ", not from this one (prefix ${CMAKE_INSTALL_PREFIX}, "
            "BUILD_SHARED_LIBS=${BUILD_SHARED_LIBS}).")
  endif()
endif()
if(BRYLLO_PACKAGE_WANTED)
  find_program(BRYLLO_FILE file)
  find_program(BRYLLO_DPKG_SHLIBDEPS dpkg-shlibdeps)
  find_program(BRYLLO_DPKG dpkg)
  mark_as_advanced(BRYLLO_FILE BRYLLO_DPKG_SHLIBDEPS BRYLLO_DPKG)
  set(BRYLLO_MISSING_TOOLS "")
  foreach(tool file dpkg-shlibdeps dpkg gzip)
    string(TOUPPER "BRYLLO_${tool}" variable)
    string(REPLACE "-" "_" variable "${variable}")
    if(NOT ${variable})
      list(APPEND BRYLLO_MISSING_TOOLS ${tool})
    endif()
  endforeach()
  if(BRYLLO_MISSING_TOOLS)
    list(JOIN BRYLLO_MISSING_TOOLS ", " BRYLLO_MISSING_TOOLS)
    if(BRYLLO_PACKAGE STREQUAL "AUTO")
      message(STATUS "The Debian package is off: it needs ${BRYLLO_MISSING_TOOLS} "
              "(`apt-get install file dpkg-dev gzip`).")
      set(BRYLLO_PACKAGE_WANTED OFF)
    else()
      message(FATAL_ERROR "The Debian package needs programs that are missing here: ${BRYLLO_MISSING_TOOLS}.\n"
              "Install them with `apt-get install file dpkg-dev gzip`, or configure with "
              "-DBRYLLO_PACKAGE=OFF to build and install without the package.")
    endif()
  endif()
endif()

# The release day, YYYY-MM-DD, as the changelog writes it: RFC 2822, with
# its day of the week, found by Sakamoto's rule.
function(bryllo_changelog_date iso result)
  if(NOT iso MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    message(FATAL_ERROR "BRYLLO_RELEASE_DATE must be YYYY-MM-DD, not '${iso}'")
  endif()
  set(day_digits ${CMAKE_MATCH_3})
  math(EXPR year "${CMAKE_MATCH_1}")
  math(EXPR month "${CMAKE_MATCH_2} - 1")
  math(EXPR day "${CMAKE_MATCH_3}")
  set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  set(month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  list(GET month_names ${month} month_name)
  list(GET month_offsets ${month} offset)
  set(shifted ${year})
  if(month LESS 2)
    math(EXPR shifted "${year} - 1")
  endif()
  math(EXPR weekday "(${shifted} + ${shifted} / 4 - ${shifted} / 100 + ${shifted} / 400 + ${offset} + ${day}) % 7")
  set(weekday_names Sun Mon Tue Wed Thu Fri Sat)
  list(GET weekday_names ${weekday} weekday_name)
  set(${result} "${weekday_name}, ${day_digits} ${month_name} ${year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()
bryllo_changelog_date("${BRYLLO_RELEASE_DATE}" BRYLLO_CHANGELOG_DATE)

# The release day's midnight (UTC) in seconds since 1970, for
# SOURCE_DATE_EPOCH: the days since 1970-03-01 counted in years that begin
# in March, so that a leap day is always a year's last day.
function(bryllo_release_epoch iso result)
  string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" matched "${iso}")
  math(EXPR year "${CMAKE_MATCH_1}")
  math(EXPR month "${CMAKE_MATCH_2}")
  math(EXPR day "${CMAKE_MATCH_3}")
  if(month LESS 3)
    math(EXPR year "${year} - 1")
    math(EXPR month "${month} + 9")
  else()
    math(EXPR month "${month} - 3")
  endif()
  math(EXPR days "365 * ${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + (153 * ${month} + 2) / 5 + ${day} - 1 - 719468")
  math(EXPR seconds "${days} * 86400")
  set(${result} ${seconds} PARENT_SCOPE)
endfunction()
bryllo_release_epoch("${BRYLLO_RELEASE_DATE}" BRYLLO_RELEASE_EPOCH)

# ---- What gets installed -----------------------------------------------------

install(TARGETS bryllo bry RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
bryllo_strip_installed_program(bryllo program)
bryllo_strip_installed_program(bry program)

# The page's header names the version and the release day; the banner shown
# in its OUTPUT section shows the configured web address line. Each page is
# written for the system the build is for: a Windows build's pages (the
# ZIP's texts) describe the Windows program.
include(${CMAKE_CURRENT_LIST_DIR}/manual-page.cmake)
if(WIN32)
  set(BRYLLO_PAGE_SYSTEM windows)
else()
  set(BRYLLO_PAGE_SYSTEM linux)
endif()
foreach(page bryllo bry)
  bryllo_configure_manual_page(${PROJECT_SOURCE_DIR}/doc/${page}.1.in ${PROJECT_BINARY_DIR}/doc/${page}.1
                               ${BRYLLO_PAGE_SYSTEM})
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/doc/bryllo.1 ${PROJECT_BINARY_DIR}/doc/bry.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
# unbry and brycat are bry under other names, and their pages bry's page.
# The links are relative, so the tree can move (a DESTDIR, a package).
if(NOT WIN32)
  install(CODE "set(bryllo_bindir \"${CMAKE_INSTALL_BINDIR}\")\nset(bryllo_man1dir \"${CMAKE_INSTALL_MANDIR}/man1\")"
          COMPONENT program)
  install(CODE [[
    foreach(bryllo_alias unbry brycat)
      file(CREATE_LINK bry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${bryllo_bindir}/${bryllo_alias}" SYMBOLIC)
      file(CREATE_LINK bry.1 "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${bryllo_man1dir}/${bryllo_alias}.1" SYMBOLIC)
    endforeach()]]
    COMPONENT program)
endif()

# The copyright file in Debian's machine-readable format, made from LICENSE:
# its copyright line, and the text after it as the licence paragraph (each
# line indented by one blank, an empty line as " .").
function(bryllo_read_license copyright text)
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE lines)
  set(holder "")
  set(paragraph "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^Copyright \\(c\\) (.*)$")
      set(holder "${CMAKE_MATCH_1}")
    elseif(holder AND line STREQUAL "" AND paragraph)
      string(APPEND paragraph " .\n")
    elseif(holder AND NOT line STREQUAL "")
      string(APPEND paragraph " ${line}\n")
    endif()
  endforeach()
  if(NOT holder OR NOT paragraph)
    message(FATAL_ERROR "LICENSE has no 'Copyright (c) ...' line followed by the licence text")
  endif()
  set(${copyright} "${holder}" PARENT_SCOPE)
  set(${text} "${paragraph}" PARENT_SCOPE)
endfunction()
bryllo_read_license(BRYLLO_COPYRIGHT BRYLLO_LICENSE_TEXT)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/doc/copyright @ONLY CONTENT [=[
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: bryllo
Source: @BRYLLO_WEB_ADDRESS@
Comment: The MIT licence, which Debian calls Expat; the same text is in
 the file LICENSE of the source tree.

Files: *
Copyright: @BRYLLO_COPYRIGHT@
License: Expat
@BRYLLO_LICENSE_TEXT@

Files: third_party/xxhash/*
Copyright: 2012-2020 Yann Collet
License: BSD-2-Clause
 Redistribution and use in source and binary forms, with or without
 modification, are permitted provided that the following conditions are
 met:
 .
    * Redistributions of source code must retain the above copyright
      notice, this list of conditions and the following disclaimer.
    * Redistributions in binary form must reproduce the above
      copyright notice, this list of conditions and the following disclaimer
      in the documentation and/or other materials provided with the
      distribution.
 .
 THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS
 "AS IS" AND ANY EXPRESS OR IMPLIED WARRANTIES, INCLUDING, BUT NOT
 LIMITED TO, THE IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS FOR
 A PARTICULAR PURPOSE ARE DISCLAIMED. IN NO EVENT SHALL THE COPYRIGHT
 OWNER OR CONTRIBUTORS BE LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL,
 SPECIAL, EXEMPLARY, OR CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT
 LIMITED TO, PROCUREMENT OF SUBSTITUTE GOODS OR SERVICES; LOSS OF USE,
 DATA, OR PROFITS; OR BUSINESS INTERRUPTION) HOWEVER CAUSED AND ON ANY
 THEORY OF LIABILITY, WHETHER IN CONTRACT, STRICT LIABILITY, OR TORT
 (INCLUDING NEGLIGENCE OR OTHERWISE) ARISING IN ANY WAY OUT OF THE USE
 OF THIS SOFTWARE, EVEN IF ADVISED OF THE POSSIBILITY OF SUCH DAMAGE.
]=])

# The changelog, compressed as Debian wants: gzip -9n stores no name and no
# time stamp, so the same sources give the same file.
configure_file(${PROJECT_SOURCE_DIR}/doc/changelog.in ${PROJECT_BINARY_DIR}/doc/changelog @ONLY)
set(BRYLLO_DOC_FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_BINARY_DIR}/doc/copyright)
if(BRYLLO_GZIP)
  execute_process(COMMAND ${BRYLLO_GZIP} -9n -c ${PROJECT_BINARY_DIR}/doc/changelog
                  OUTPUT_FILE ${PROJECT_BINARY_DIR}/doc/changelog.gz RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${PROJECT_BINARY_DIR}/doc/changelog: ${result}")
  endif()
  list(APPEND BRYLLO_DOC_FILES ${PROJECT_BINARY_DIR}/doc/changelog.gz)
endif()
install(FILES ${BRYLLO_DOC_FILES} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT program)

# A Windows build packs a ZIP archive instead: see windows-package.cmake.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows-package.cmake)
  return()
endif()

# bry's bash completion, where bash-completion looks for it by the command's
# name; unbry and brycat are links to it.
set(BRYLLO_COMPLETIONS_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/doc/bry.bash-completion DESTINATION ${BRYLLO_COMPLETIONS_DIR}
        RENAME bry COMPONENT program)
install(CODE "set(bryllo_completions_dir \"${BRYLLO_COMPLETIONS_DIR}\")" COMPONENT program)
install(CODE [[
  foreach(bryllo_alias unbry brycat)
    file(CREATE_LINK bry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${bryllo_completions_dir}/${bryllo_alias}" SYMBOLIC)
  endforeach()]]
  COMPONENT program)

if(NOT BRYLLO_PACKAGE_WANTED)
  return()
endif()

# ---- The shared library of the packages ----------------------------------------
# The packaging build is static, for the programs; the packages also carry
# the shared library made of the same objects, with the same exports, as
# BUILD_SHARED_LIBS would make it. CMake users get it as
# Bryllo::bryllo_shared beside the static Bryllo::bryllo; the linker's -lbryllo
# (pkg-config) takes it before the static one, as with every Debian library.
add_library(bryllo_shared SHARED $<TARGET_OBJECTS:bryllo_codec> $<TARGET_OBJECTS:bryllo_threads>)
set_target_properties(bryllo_shared PROPERTIES
  OUTPUT_NAME bryllo
  EXPORT_NAME bryllo_shared
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/shared
  LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/bryllo.map)
target_include_directories(bryllo_shared PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(bryllo_shared PUBLIC cxx_std_20)
target_compile_definitions(bryllo_shared INTERFACE BRYLLO_SHARED)
target_link_libraries(bryllo_shared PRIVATE Threads::Threads)
target_link_options(bryllo_shared PRIVATE "LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/bryllo.map")
install(TARGETS bryllo_shared EXPORT BrylloTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)

# The packaged pkg-config file is Debian's kind: the prefix it installs to,
# written out, and the shared library's link line, with what a static link
# needs as well (pkg-config --static) in Libs.private.
set(BRYLLO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(BRYLLO_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
set(BRYLLO_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
set(BRYLLO_PC_LIBS "-lbryllo")
set(BRYLLO_PC_LIBS_PRIVATE "-pthread -lstdc++")
set(BRYLLO_PC_CFLAGS "")
configure_file(${PROJECT_BINARY_DIR}/bryllo.pc.in ${PROJECT_BINARY_DIR}/bryllo.pc @ONLY)

# The Python module, linked with the shared library, for the system's python3.
include(${CMAKE_CURRENT_LIST_DIR}/python-module.cmake)
bryllo_find_python(BRYLLO_PACKAGE_PYTHON)
if(BRYLLO_PACKAGE_PYTHON)
  bryllo_add_python_module(bryllo_python_package bryllo_shared ${PROJECT_BINARY_DIR}/python-package)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/python-package/bryllo DESTINATION lib/python3/dist-packages
          COMPONENT python PATTERN built EXCLUDE)
  execute_process(COMMAND ${BRYLLO_PACKAGE_PYTHON} -c "import sys; print('%d.%d;%d.%d' % (sys.version_info[0], sys.version_info[1], sys.version_info[0], sys.version_info[1] + 1))"
                  OUTPUT_VARIABLE versions OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(GET versions 0 BRYLLO_PYTHON_VERSION)
  list(GET versions 1 BRYLLO_PYTHON_NEXT_VERSION)
else()
  message(STATUS "The package python3-bryllo is off: python3 lacks its headers or setuptools "
          "(`apt-get install python3-dev python3-setuptools`).")
endif()

# ---- Debian package ----------------------------------------------------------

set(CPACK_GENERATOR "DEB")
# One package for each component: the program, its page and its documents;
# and the library's files for developers, with the same copyright and
# changelog (added in the staging folder alone, so `cmake --install` keeps
# one set of documents).
set(CPACK_COMPONENTS_ALL program runtime development)
if(BRYLLO_PACKAGE_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_PACKAGE_NAME "bryllo")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME "bryllo")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME "libbryllo-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION "libdevel")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libbryllo1 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "static Huffman file compressor - development files\n\
Bryllo codes one file's bytes with a single static Huffman code. This\n\
package holds its library for programs that embed it: the C++20 header\n\
bryllo/bryllo.h, the C header bryllo/bryllo_c.h, the link to the shared\n\
library, the static library, and the files with which CMake\n\
(find_package(Bryllo)) and pkg-config find them. The containers are those\n\
of the program bryllo.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "libbryllo1")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION "libs")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "static Huffman file compressor - shared library\n\
Bryllo codes one file's bytes with a single static Huffman code. This\n\
package holds its shared library, which programs and other languages'\n\
bindings (Python's ctypes, for one) load by its name libbryllo.so.1: the\n\
C interface of bryllo_c.h and the C++ one of bryllo.h, in memory only.")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME "python3-bryllo")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION "python")
# The module is built for one interpreter version, and links the shared
# library of the package libbryllo1 made beside it, whose dependency
# information dpkg-shlibdeps cannot look up yet (CPack has it skip what it
# lacks): those two come from here, the rest from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/shared")
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "libbryllo1 (= ${PROJECT_VERSION}), python3 (>= ${BRYLLO_PYTHON_VERSION}~), python3 (<< ${BRYLLO_PYTHON_NEXT_VERSION})")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
    "static Huffman file compressor - Python 3 module\n\
Bryllo codes one file's bytes with a single static Huffman code. This\n\
package holds the Python module bryllo: compress(data) and\n\
decompress(data) over any bytes-like object, releasing the interpreter\n\
lock while they work, and a Decompressor fed a container piece by piece,\n\
as zlib.decompressobj() is. The containers are those of the program\n\
bryllo.")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Bryllo")
set(CPACK_PACKAGE_CONTACT "${BRYLLO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# One paragraph; CPack indents it below the summary line of the control file.
set(CPACK_PACKAGE_DESCRIPTION
    "Bryllo compresses one file with a single static Huffman code built for\n\
that file and restores it again with the -d switch. The whole file is\n\
read before anything is written, on every core, and files of up to\n\
4 GiB - 1 bytes are supported. An existing output file is replaced only\n\
once the new one is complete. The package also holds bry (with unbry\n\
and brycat), the same containers with the command line of gzip and\n\
zstd: several files, pipes, messages on standard error, exit status.")
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
# Every file's time in the packages; cpack reads it from its environment.
set(CPACK_BRYLLO_RELEASE_EPOCH "${BRYLLO_RELEASE_EPOCH}")
# Each package's description has its own summary line: CPack would put the
# project's summary in front of both unless it takes it for its default.
file(WRITE ${PROJECT_BINARY_DIR}/cpack-project-config.cmake [=[
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_BRYLLO_RELEASE_EPOCH}")
endif()
set(CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}")
]=])
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/cpack-project-config.cmake")

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BRYLLO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${BRYLLO_WEB_ADDRESS}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
# The C library and the C++ runtime are found from the binary itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

execute_process(COMMAND ${BRYLLO_DPKG} --print-architecture
                OUTPUT_VARIABLE BRYLLO_DEB_ARCHITECTURE
                OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT BRYLLO_DEB_ARCHITECTURE)
  message(FATAL_ERROR "dpkg --print-architecture failed: ${result}")
endif()
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${BRYLLO_DEB_ARCHITECTURE}")

# Debian wants manual pages, and documents larger than 4 kB, compressed with
# gzip -9n (no name, no time stamp, so the package is reproducible). They are
# compressed in CPack's staging folder only, so `cmake --install` keeps them
# plain.
set(CPACK_BRYLLO_GZIP "${BRYLLO_GZIP}")
set(CPACK_BRYLLO_COMPRESSED_FILES "${CMAKE_INSTALL_MANDIR}/man1/bryllo.1" "${CMAKE_INSTALL_MANDIR}/man1/bry.1"
    "${CMAKE_INSTALL_DOCDIR}/README.md")
set(CPACK_BRYLLO_PAGE_LINKS "${CMAKE_INSTALL_MANDIR}/man1/unbry.1" "${CMAKE_INSTALL_MANDIR}/man1/brycat.1")
set(CPACK_BRYLLO_DOCUMENTED_COMPONENTS runtime development python)
set(CPACK_BRYLLO_COMPONENT_PACKAGES libbryllo1 libbryllo-dev python3-bryllo)
set(CPACK_BRYLLO_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc")
set(CPACK_BRYLLO_DOCUMENTS "${PROJECT_BINARY_DIR}/doc/copyright" "${PROJECT_BINARY_DIR}/doc/changelog.gz")
file(WRITE ${PROJECT_BINARY_DIR}/compress-staged-files.cmake [=[
# Run by CPack after it has installed into its staging folder, before the
# packages are made from that folder. Each component is staged in a folder
# of its own.
set(program "${CPACK_TEMPORARY_DIRECTORY}/program${CPACK_PACKAGING_INSTALL_PREFIX}")
foreach(file IN LISTS CPACK_BRYLLO_COMPRESSED_FILES)
  set(staged "${program}/${file}")
  if(NOT EXISTS "${staged}")
    message(FATAL_ERROR "missing from the staging folder: ${staged}")
  endif()
  file(REMOVE "${staged}.gz")
  execute_process(COMMAND "${CPACK_BRYLLO_GZIP}" -9n "${staged}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${staged}: ${result}")
  endif()
endforeach()
# Every other package carries the copyright and the changelog too, in a
# folder of its own name.
foreach(component package IN ZIP_LISTS CPACK_BRYLLO_DOCUMENTED_COMPONENTS CPACK_BRYLLO_COMPONENT_PACKAGES)
  set(staged "${CPACK_TEMPORARY_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX}")
  if(IS_DIRECTORY "${staged}")
    file(COPY ${CPACK_BRYLLO_DOCUMENTS} DESTINATION "${staged}/${CPACK_BRYLLO_DOCDIR}/${package}"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
# A page's link then names the compressed page, under a compressed name.
foreach(link IN LISTS CPACK_BRYLLO_PAGE_LINKS)
  set(staged "${program}/${link}")
  if(NOT IS_SYMLINK "${staged}")
    message(FATAL_ERROR "missing from the staging folder: ${staged}")
  endif()
  file(READ_SYMLINK "${staged}" target)
  file(REMOVE "${staged}")
  file(CREATE_LINK "${target}.gz" "${staged}.gz" SYMBOLIC)
endforeach()
]=])
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_BINARY_DIR}/compress-staged-files.cmake")

# Shared objects are stripped of what a library does not need, as Debian
# wants; CPack strips only what install(TARGETS) installed.
set(CPACK_BRYLLO_STRIP "${CMAKE_STRIP}")
file(APPEND ${PROJECT_BINARY_DIR}/compress-staged-files.cmake [=[
file(GLOB_RECURSE modules "${CPACK_TEMPORARY_DIRECTORY}/python/*.so")
foreach(module IN LISTS modules)
  execute_process(COMMAND "${CPACK_BRYLLO_STRIP}" --strip-unneeded --remove-section=.comment "${module}"
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "strip failed on ${module}: ${result}")
  endif()
endforeach()
]=])

# The shared library's package tells dpkg to update the loader's cache with
# the ldconfig trigger, as Debian requires, where CPack would give it
# maintainer scripts that run ldconfig: the package is made again from its
# own contents with the trigger in place of the scripts, every file keeping
# the package's time.
set(CPACK_BRYLLO_DPKG_DEB "${BRYLLO_DPKG}-deb")
file(WRITE ${PROJECT_BINARY_DIR}/ldconfig-trigger.cmake [=[
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "/libbryllo[0-9]+_[^/]*\\.deb$")
    continue()
  endif()
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/ldconfig-trigger")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND "${CPACK_BRYLLO_DPKG_DEB}" --raw-extract "${package}" "${tree}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --raw-extract failed on ${package}: ${result}")
  endif()
  file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  file(WRITE "${tree}/DEBIAN/triggers" "activate-noawait ldconfig\n")
  file(CHMOD "${tree}/DEBIAN/triggers" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${tree}/*")
  execute_process(COMMAND touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" "${tree}" ${entries} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "touch failed in ${tree}: ${result}")
  endif()
  execute_process(COMMAND "${CPACK_BRYLLO_DPKG_DEB}" --root-owner-group -Zxz --build "${tree}" "${package}"
                  OUTPUT_QUIET RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --build failed on ${tree}: ${result}")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
]=])
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_BINARY_DIR}/ldconfig-trigger.cmake")

include(CPack)

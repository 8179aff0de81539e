# Installation and the Debian package.
#
# `cmake --install <build> --prefix <dir>` puts the program into bin/ and its
# manual page into share/man/man1/ below <dir> (and the library, see
# library.cmake); no root is needed for a prefix
# the user owns. `cpack -G DEB` in a build folder makes bryllo_<version>_<arch>.deb
# with the same two files below /usr, the page compressed as Debian expects.
#
# The version comes from project() alone: it reaches the banner through
# version.h, the manual page's header through configure_file below, and the
# package through CPACK_PACKAGE_VERSION.

set(BRYLLO_PACKAGE_MAINTAINER "Bryllo maintainers <maintainers@bryllo.invalid>"
    CACHE STRING "Maintainer field of the Debian package: a name and an address in <>")

# ---- What gets installed -----------------------------------------------------

install(TARGETS bryllo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)

# The page's header names the version; the banner shown in its OUTPUT section
# shows the configured web address line.
configure_file(${PROJECT_SOURCE_DIR}/doc/bryllo.1.in
               ${PROJECT_BINARY_DIR}/doc/bryllo.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/doc/bryllo.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)

# ---- Debian package ----------------------------------------------------------

set(CPACK_GENERATOR "DEB")
# The package holds the program and its page, the component "program"; the
# library's header and archive belong to developers, who install them with
# cmake --install. One package of the chosen components, named as a whole.
set(CPACK_COMPONENTS_ALL program)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_PACKAGE_NAME "bryllo")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Bryllo")
set(CPACK_PACKAGE_CONTACT "${BRYLLO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# One paragraph; CPack indents it below the summary line of the control file.
set(CPACK_PACKAGE_DESCRIPTION
    "Bryllo compresses one file with a single static Huffman code built for\n\
that file and restores it again with the -d switch. The whole file is\n\
held in memory, and files of up to 4 GiB - 1 bytes are supported. An\n\
existing output file is replaced only once the new one is complete.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BRYLLO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
# The C library and the C++ runtime are found from the binary itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

find_program(BRYLLO_DPKG dpkg)
mark_as_advanced(BRYLLO_DPKG)
if(BRYLLO_DPKG)
  execute_process(COMMAND ${BRYLLO_DPKG} --print-architecture
                  OUTPUT_VARIABLE BRYLLO_DEB_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE BRYLLO_DPKG_RESULT)
  if(BRYLLO_DPKG_RESULT EQUAL 0 AND BRYLLO_DEB_ARCHITECTURE)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${BRYLLO_DEB_ARCHITECTURE}")
  endif()
endif()

# Debian wants manual pages compressed with gzip -9n (no name, no time stamp,
# so the package is reproducible). The page is compressed in CPack's staging
# folder only, so `cmake --install` keeps a plain page.
find_program(BRYLLO_GZIP gzip)
mark_as_advanced(BRYLLO_GZIP)
if(BRYLLO_GZIP)
  set(CPACK_BRYLLO_GZIP "${BRYLLO_GZIP}")
  set(CPACK_BRYLLO_MAN_PAGE "${CMAKE_INSTALL_MANDIR}/man1/bryllo.1")
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/compress-man-page.cmake @ONLY CONTENT [=[
# Run by CPack after it has installed into its staging folder, before the
# package is made from that folder.
# The one package of all chosen components is staged in a folder of its own.
set(page "${CPACK_TEMPORARY_DIRECTORY}/ALL_COMPONENTS_IN_ONE${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_BRYLLO_MAN_PAGE}")
if(NOT EXISTS "${page}")
  message(FATAL_ERROR "manual page missing from the staging folder: ${page}")
endif()
file(REMOVE "${page}.gz")
execute_process(COMMAND "${CPACK_BRYLLO_GZIP}" -9n "${page}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${page}: ${result}")
endif()
]=])
  set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_BINARY_DIR}/compress-man-page.cmake")
endif()

include(CPack)

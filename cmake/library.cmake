# Installation of the library for programs that build against it:
#
#   include/bryllo/bryllo.h                 the whole C++ interface
#   include/bryllo/bryllo_c.h               the same for C
#   include/bryllo/version.h                the version macros, from project()
#   lib/libbryllo.a (or .so.<version>)      Bryllo::bryllo
#   lib/cmake/Bryllo/                       find_package(Bryllo CONFIG)
#   lib/pkgconfig/bryllo.pc                 pkg-config --cflags --libs bryllo
#
# All of it is the component "development"; the program and its page are
# the component "program". BRYLLO_INSTALL decides whether these rules run:
# by default only when Bryllo is the top-level project.

include(CMakePackageConfigHelpers)

set(BRYLLO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Bryllo)

if(BRYLLO_INSTALL)
install(TARGETS bryllo_library EXPORT BrylloTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/bryllo/bryllo.h ${PROJECT_SOURCE_DIR}/include/bryllo/bryllo_c.h
              ${PROJECT_BINARY_DIR}/include/bryllo/version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/bryllo COMPONENT development)
install(EXPORT BrylloTargets NAMESPACE Bryllo:: DESTINATION ${BRYLLO_CMAKE_DIR}
        COMPONENT development)
endif()

file(WRITE ${PROJECT_BINARY_DIR}/BrylloConfig.cmake.in [=[
@PACKAGE_INIT@
include(CMakeFindDependencyMacro)
# A static libbryllo needs the thread library of the program that links it.
find_dependency(Threads)
include("${CMAKE_CURRENT_LIST_DIR}/BrylloTargets.cmake")
check_required_components(Bryllo)
]=])
configure_package_config_file(${PROJECT_BINARY_DIR}/BrylloConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/BrylloConfig.cmake
                              INSTALL_DESTINATION ${BRYLLO_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/BrylloConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
if(BRYLLO_INSTALL)
  install(FILES ${PROJECT_BINARY_DIR}/BrylloConfig.cmake ${PROJECT_BINARY_DIR}/BrylloConfigVersion.cmake
          DESTINATION ${BRYLLO_CMAKE_DIR} COMPONENT development)
endif()

# pkg-config: a static library lists its thread flag and its C++ runtime for
# the linking program, so that a C program links with gcc as well.
if(BUILD_SHARED_LIBS)
  set(BRYLLO_PC_LIBS_PRIVATE "-pthread")
  set(BRYLLO_PC_LIBS "-lbryllo")
  set(BRYLLO_PC_CFLAGS "-DBRYLLO_SHARED")
else()
  set(BRYLLO_PC_LIBS_PRIVATE "")
  set(BRYLLO_PC_LIBS "-lbryllo -pthread -lstdc++")
  set(BRYLLO_PC_CFLAGS "")
endif()
# The paths come from the full install directories. Relative to the prefix
# (the usual case) they are written relative to the file's own place, so the
# file stays right for whatever prefix `cmake --install --prefix` or CPack's
# staging gives; an absolute directory is written as it is.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(BRYLLO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(BRYLLO_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(BRYLLO_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH BRYLLO_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" BRYLLO_PC_TO_PREFIX "${BRYLLO_PC_TO_PREFIX}")
  file(RELATIVE_PATH BRYLLO_PC_TO_LIBDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
  file(RELATIVE_PATH BRYLLO_PC_TO_INCLUDEDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
  set(BRYLLO_PC_PREFIX "\${pcfiledir}/${BRYLLO_PC_TO_PREFIX}")
  set(BRYLLO_PC_LIBDIR "\${prefix}/${BRYLLO_PC_TO_LIBDIR}")
  set(BRYLLO_PC_INCLUDEDIR "\${prefix}/${BRYLLO_PC_TO_INCLUDEDIR}")
endif()
# No language standard in Cflags: the consumer chooses its own, C++20 or
# later, which the header needs.
file(WRITE ${PROJECT_BINARY_DIR}/bryllo.pc.in [=[
prefix=@BRYLLO_PC_PREFIX@
libdir=@BRYLLO_PC_LIBDIR@
includedir=@BRYLLO_PC_INCLUDEDIR@

Name: bryllo
Description: @PROJECT_DESCRIPTION@ (in-memory codec; the header needs C++20 or later)
Version: @PROJECT_VERSION@
Cflags: -I${includedir} @BRYLLO_PC_CFLAGS@
Libs: -L${libdir} @BRYLLO_PC_LIBS@
Libs.private: @BRYLLO_PC_LIBS_PRIVATE@
]=])
configure_file(${PROJECT_BINARY_DIR}/bryllo.pc.in ${PROJECT_BINARY_DIR}/bryllo.pc @ONLY)
if(BRYLLO_INSTALL)
  install(FILES ${PROJECT_BINARY_DIR}/bryllo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT development)
endif()

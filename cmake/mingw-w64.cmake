# Cross-build for 64-bit Windows with Debian's mingw-w64 (the -posix
# compilers, whose C++ runtime has std::thread), run under wine.
#
#   cmake -S . -B build/windows --toolchain cmake/mingw-w64.cmake
#
# bryllo.exe and the test programs are linked statically, C++ runtime and
# thread library included: they need nothing beyond a bare Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BRYLLO_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${BRYLLO_MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${BRYLLO_MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${BRYLLO_MINGW_TRIPLET}-windres)

# Headers, libraries and packages come from the target's root only; build
# tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${BRYLLO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run under wine: ctest, and GoogleTest's test discovery,
# go through it. Debian's `wine` runs 64-bit programs through wine64.
find_program(BRYLLO_WINE NAMES wine wine64 PATHS /usr/lib/wine)
if(BRYLLO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BRYLLO_WINE})
endif()

# -static takes libstdc++, libgcc and winpthread as archives, for the
# program and for a shared library alike.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Checks that every #include "..." in source/ points down the layers:
#
#   frontend -> runs -> console, fileio -> library -> platform
#
# with the library's public header (bryllo/) open to every layer above the
# library, the library taking only the worker pool (platform/workers.h) of
# the platform layer, and the layers above the library taking of its
# insides only the list of statuses (library/statuses.h), against which
# their tables of words are checked. Within the library, by direction:
#
#   library  api, c_api, restore_stream, shared pieces  -> format, encode, decode
#   file     members and records, through the public calls  -> format
#   encode   counting, tree, codes, packer              -> format
#   decode   tables, cursors, the decoders              -> format
#   format   the container's layout, head and check
#
# encode and decode never include each other, and format neither of them.
# Run as `cmake -DSOURCE=<source dir> -P layers.cmake`.
cmake_minimum_required(VERSION 3.25)
get_filename_component(SOURCE ${SOURCE} ABSOLUTE)
if(NOT EXISTS ${SOURCE}/platform)
  message(FATAL_ERROR "no source folder at ${SOURCE}")
endif()

set(allowed_frontend frontend runs console platform bryllo library)
set(allowed_runs runs console fileio bryllo platform library)
set(allowed_console console bryllo platform)
set(allowed_fileio fileio bryllo platform)
set(allowed_library library library/format library/encode library/decode bryllo platform)
set(allowed_library/file library library/file library/format bryllo)
set(allowed_library/format library library/format bryllo)
set(allowed_library/encode library library/encode library/format platform)
set(allowed_library/decode library library/decode library/format bryllo platform)
set(allowed_platform platform)

file(GLOB_RECURSE files RELATIVE ${SOURCE} ${SOURCE}/*.cpp ${SOURCE}/*.h)
set(violations "")
foreach(file ${files})
  get_filename_component(folder ${file} DIRECTORY)
  if(NOT DEFINED allowed_${folder})
    list(APPEND violations "${file}: a folder that no layer owns")
    continue()
  endif()
  file(STRINGS ${SOURCE}/${file} includes REGEX "^#include \"")
  foreach(line ${includes})
    string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" included "${line}")
    get_filename_component(target ${included} DIRECTORY)
    if(target STREQUAL "")
      set(target .)
    endif()
    if(NOT target IN_LIST allowed_${folder})
      list(APPEND violations "${file} includes ${included}")
    elseif(folder MATCHES "^library" AND target STREQUAL "platform" AND NOT included STREQUAL "platform/workers.h")
      # The library takes the worker pool from the platform layer and
      # nothing else: no files, console, signals or test seams.
      list(APPEND violations "${file} includes ${included}")
    elseif(NOT folder MATCHES "^library" AND target STREQUAL "library" AND NOT included STREQUAL "library/statuses.h")
      list(APPEND violations "${file} includes ${included}")
    endif()
  endforeach()
endforeach()
if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "includes that run against the layers:\n  ${text}")
endif()
message(STATUS "every include of ${SOURCE} points down the layers")

# One manual page source for every system: bryllo_configure_manual_page
# writes the page for one system, linux or windows, at configure time.
#
# Passages that only one system's page holds stand between roff comment
# lines of their own,
#
#   .\" [linux]
#   ...the Linux passage...
#   .\" [windows]
#   ...the Windows passage in its place...
#   .\" [end]
#
# where either passage may stand alone, and every line outside such a block
# is in both pages. The marker lines themselves are in neither, so a page is
# its source with the other system's passages taken out, byte for byte, and
# then configured as configure_file does with @ONLY (@PROJECT_VERSION@ and
# the like). Blocks do not nest; an unknown, repeated, stray or unclosed
# marker stops the configuration.

function(bryllo_configure_manual_page source output system)
  if(NOT system MATCHES "^(linux|windows)$")
    message(FATAL_ERROR "bryllo_configure_manual_page: the system is linux or windows, not '${system}'")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  file(READ "${source}" rest)
  set(page "")
  set(block "")  # the system of the passage being read; empty outside blocks
  set(seen "")   # the systems the open block has had
  set(number 0)
  while(NOT rest STREQUAL "")
    math(EXPR number "${number} + 1")
    string(FIND "${rest}" "\n" end)
    if(end EQUAL -1)
      set(line "${rest}")
      set(rest "")
    else()
      math(EXPR end "${end} + 1")
      string(SUBSTRING "${rest}" 0 ${end} line)
      string(SUBSTRING "${rest}" ${end} -1 rest)
    endif()
    if(line MATCHES "^\\.\\\\\" \\[")
      set(tag "")
      if(line MATCHES "^\\.\\\\\" \\[(linux|windows|end)\\]\n$")
        set(tag "${CMAKE_MATCH_1}")
      endif()
      if(tag STREQUAL "end" AND NOT block STREQUAL "")
        set(block "")
        set(seen "")
      elseif(NOT tag STREQUAL "" AND NOT tag STREQUAL "end" AND NOT tag IN_LIST seen)
        set(block "${tag}")
        list(APPEND seen "${tag}")
      else()
        string(STRIP "${line}" line)
        message(FATAL_ERROR "${source}:${number}: '${line}' is no marker here: a block is [linux], "
                            "[windows] or both, in either order, and then [end]")
      endif()
    elseif(block STREQUAL "" OR block STREQUAL system)
      string(APPEND page "${line}")
    endif()
  endwhile()
  if(NOT block STREQUAL "")
    message(FATAL_ERROR "${source}: the last [${block}] block has no [end]")
  endif()
  file(CONFIGURE OUTPUT "${output}" CONTENT "${page}" @ONLY)
endfunction()

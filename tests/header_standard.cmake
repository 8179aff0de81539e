# The C++ header included by a C++17 translation unit: the compiler refuses
# it with exactly one error, the line that names the standard it needs.
#
#   cmake -DCXX=<compiler> -DINCLUDES=<dir;dir> -DSCRATCH=<dir> -P header_standard.cmake
set(source ${SCRATCH}/cxx17_header.cpp)
file(WRITE ${source} "#include \"bryllo/bryllo.h\"\n")
set(flags "")
foreach(dir IN LISTS INCLUDES)
  list(APPEND flags -I${dir})
endforeach()
execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only ${flags} ${source}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
string(REGEX MATCHALL "error:[^\n]*" errors "${output}")
list(LENGTH errors count)
if(result EQUAL 0 OR NOT count EQUAL 1 OR NOT errors MATCHES "bryllo.h needs C\\+\\+20")
  message(FATAL_ERROR "C++17 gave ${count} errors (status ${result}), not the one line naming C++20:\n${output}")
endif()

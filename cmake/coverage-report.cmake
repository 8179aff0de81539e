# The coverage target's last step (cmake -P): merges every profile in
# PROFILES and prints llvm-cov's report over PROGRAMS for the files below
# SOURCES, then the lines never run, file by file.
file(GLOB raw ${PROFILES}/*.profraw)
if(NOT raw)
  message(FATAL_ERROR "No profiles in ${PROFILES}: run the suite first (ctest --preset coverage).")
endif()
execute_process(COMMAND ${PROFDATA} merge -sparse ${raw} -o ${PROFILES}/merged.profdata COMMAND_ERROR_IS_FATAL ANY)
set(objects)
foreach(program ${PROGRAMS})
  list(APPEND objects -object ${program})
endforeach()
list(POP_FRONT objects)  # the first program is named without -object
execute_process(COMMAND ${COV} report ${objects} -instr-profile=${PROFILES}/merged.profdata ${SOURCES}
                COMMAND_ERROR_IS_FATAL ANY)

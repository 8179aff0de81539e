# Clang's source-based coverage (-DBRYLLO_COVERAGE=ON, the preset coverage):
# every target is instrumented; the suite's runs and the fuzz corpus's replay
# write profiles into profiles/ of the build folder, and the target
# coverage_report merges them and prints llvm-cov's report for
# source/library, file by file. It reports only: no figure fails the build.
# The test preset leaves out the tests labelled unprofiled, whose program
# runs where it cannot write its profile (tests/CMakeLists.txt).
#
# The corpus replayed is the checked-in one, tests/fuzz/corpus/<target>/,
# and the <target>/corpus folders below each folder in BRYLLO_FUZZ_CORPORA
# (what `.ci/fuzz --minutes N` keeps).
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "Coverage needs clang; configure with the preset coverage.")
endif()
find_program(BRYLLO_LLVM_PROFDATA NAMES llvm-profdata llvm-profdata-14 REQUIRED)
find_program(BRYLLO_LLVM_COV NAMES llvm-cov llvm-cov-14 REQUIRED)

set(BRYLLO_PROFILES ${CMAKE_BINARY_DIR}/profiles)
# Each configuration starts from no profiles, so the report is of one run.
file(REMOVE_RECURSE ${BRYLLO_PROFILES})
file(MAKE_DIRECTORY ${BRYLLO_PROFILES})

set(BRYLLO_COVERED_PROGRAMS $<TARGET_FILE:bryllo>)
if(BUILD_TESTING)
  list(APPEND BRYLLO_COVERED_PROGRAMS $<TARGET_FILE:bryllo_threaded_tests> $<TARGET_FILE:bryllo_other_tests>)
endif()
set(BRYLLO_REPLAYS)
file(GLOB BRYLLO_FUZZ_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/fuzz/fuzz_*.cpp)
foreach(source ${BRYLLO_FUZZ_SOURCES})
  get_filename_component(target ${source} NAME_WE)
  string(REGEX REPLACE "^fuzz_" "" corpus ${target})
  add_executable(${target}_replay ${source} ${PROJECT_SOURCE_DIR}/tests/fuzz/replay.cpp)
  target_link_libraries(${target}_replay PRIVATE bryllo_internal)
  list(APPEND BRYLLO_COVERED_PROGRAMS $<TARGET_FILE:${target}_replay>)
  set(folders ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${corpus})
  foreach(grown ${BRYLLO_FUZZ_CORPORA})
    list(APPEND folders ${grown}/${corpus}/corpus)
  endforeach()
  list(APPEND BRYLLO_REPLAYS
       COMMAND ${CMAKE_COMMAND} -E env LLVM_PROFILE_FILE=${BRYLLO_PROFILES}/replay-%p-%m.profraw
               $<TARGET_FILE:${target}_replay> ${folders})
endforeach()

add_custom_target(coverage_report
  ${BRYLLO_REPLAYS}
  COMMAND ${CMAKE_COMMAND} -DPROFILES=${BRYLLO_PROFILES} -DPROFDATA=${BRYLLO_LLVM_PROFDATA}
          -DCOV=${BRYLLO_LLVM_COV} "-DPROGRAMS=${BRYLLO_COVERED_PROGRAMS}" -DSOURCES=${PROJECT_SOURCE_DIR}/source/library
          -P ${PROJECT_SOURCE_DIR}/cmake/coverage-report.cmake
  COMMAND_EXPAND_LISTS
  VERBATIM
  USES_TERMINAL
  COMMENT "Replaying the fuzz corpus and reporting the coverage of source/library")

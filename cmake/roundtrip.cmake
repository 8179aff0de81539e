# Compresses INPUT with the program PROGRAM into FOLDER, restores it there and
# fails unless the restored bytes are INPUT's. Run as
# `cmake -DPROGRAM=... -DINPUT=... -DFOLDER=... -P roundtrip.cmake`; the
# program's own console lines are shown as it prints them.
cmake_minimum_required(VERSION 3.25)
get_filename_component(name ${INPUT} NAME)
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
execute_process(COMMAND ${PROGRAM} ${INPUT} ${FOLDER}/${name}.bry)
execute_process(COMMAND ${PROGRAM} -d ${FOLDER}/${name}.bry ${FOLDER}/${name})
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${INPUT} ${FOLDER}/${name} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "${FOLDER}/${name} differs from ${INPUT}")
endif()
file(SIZE ${INPUT} size)
file(SIZE ${FOLDER}/${name}.bry packed)
message(STATUS "${name}: ${size} bytes, ${packed} compressed in ${FOLDER}/${name}.bry, restored byte for byte")

# Builds a caller's program outside the build tree, against the headers and the two shared
# libraries, and runs it from another folder without LD_LIBRARY_PATH. Then checks that
# libVantrics.so finds the libvesk.so beside it ahead of one on LD_LIBRARY_PATH.
# Inputs: CXX, SOURCE_DIR, LIB_DIR, WORK_DIR, CONSUMER.

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
endfunction()

get_filename_component(here ${CMAKE_CURRENT_LIST_FILE} DIRECTORY)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/decoy ${WORK_DIR}/elsewhere)

run(${CXX} -std=c++17 -ffp-contract=off -I${SOURCE_DIR} ${CONSUMER} -o ${WORK_DIR}/consumer
    -L${LIB_DIR} -lVantrics -lvesk -Wl,-rpath,${LIB_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${WORK_DIR}/consumer
                WORKING_DIRECTORY ${WORK_DIR}/elsewhere
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0 OR NOT out MATCHES "consumer ok")
  message(FATAL_ERROR "consumer failed (${result}):\n${out}\n${err}")
endif()
message(STATUS "${out}")

run(${CXX} ${here}/loader.cpp -o ${WORK_DIR}/loader -ldl)
run(${CXX} -shared -fPIC ${here}/decoy.cpp -o ${WORK_DIR}/decoy/libvesk.so)
# The decoy proves the lookup path: with a RUNPATH it would be found first and the load
# would fail for want of vesk's symbols.
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${WORK_DIR}/decoy
                        ${WORK_DIR}/loader ${LIB_DIR}/libVantrics.so
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "libVantrics.so did not load its own libvesk.so first (${result}):\n${out}\n${err}")
endif()

# Builds a consumer of the project that has not been installed, by MODE:
#   add_subdirectory  consumer/ adds the source tree to a project of its own, which has
#                     settings of its own that must survive and must reach the project's targets;
#   build_tree        tests/package/consumer finds the package in BUILD_DIR/cmake.
# The consumer runs from WORK_DIR with no LD_LIBRARY_PATH and must print "consumer ok".
cmake_minimum_required(VERSION 3.25)

function(run_checked)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${result}): ${command}\n${output}\n${error}")
  endif()
  set(run_output "${output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(build ${WORK_DIR}/build)
set(configure ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${build} -G ${GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release)
if(MODE STREQUAL "add_subdirectory")
  run_checked(${configure} -DVANTRICS_SOURCE_DIR=${SOURCE_DIR} -DCONSUMER_SOURCE=${CONSUMER_SOURCE}
              -DCMAKE_INSTALL_PREFIX=${WORK_DIR}/prefix)
  run_checked(${CMAKE_COMMAND} --build ${build} --parallel 4)
  # The consumer installs nothing of its own, and the subproject adds no install rules.
  run_checked(${CMAKE_COMMAND} --install ${build})
  file(GLOB_RECURSE installed ${WORK_DIR}/prefix/*)
  if(installed)
    message(FATAL_ERROR "installing the consumer installed: ${installed}")
  endif()
elseif(MODE STREQUAL "build_tree")
  run_checked(${configure} -DVantrics_DIR=${BUILD_DIR}/cmake -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
  run_checked(${CMAKE_COMMAND} --build ${build})
else()
  message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()

unset(ENV{LD_LIBRARY_PATH})
run_checked(${build}/vantrics_consumer)
if(NOT run_output MATCHES "^consumer ok")
  message(FATAL_ERROR "the consumer printed: ${run_output}")
endif()

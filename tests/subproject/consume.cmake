# Builds a consumer of the project that has not been installed, by MODE:
#   add_subdirectory  consumer/ adds the source tree to a project of its own, which has
#                     settings of its own that must survive and must reach the project's targets;
#   build_tree        tests/package/consumer finds the package in BUILD_DIR/cmake.
# The consumer runs from WORK_DIR with no LD_LIBRARY_PATH and must print "consumer ok".
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/consume_steps.cmake)

reset_work_dir()
set(build ${WORK_DIR}/build)
if(MODE STREQUAL "add_subdirectory")
  build_consumer(${CONSUMER_DIR} ${build}
    CONFIGURE -DCMAKE_BUILD_TYPE=Release -DVANTRICS_SOURCE_DIR=${SOURCE_DIR}
              -DCONSUMER_SOURCE=${CONSUMER_SOURCE} -DCMAKE_INSTALL_PREFIX=${WORK_DIR}/prefix
    BUILD --parallel 4)
  # The consumer installs nothing of its own, and the subproject adds no install rules.
  run_checked(STEP "installing the consumer" ${CMAKE_COMMAND} --install ${build})
  file(GLOB_RECURSE installed ${WORK_DIR}/prefix/*)
  if(installed)
    message(FATAL_ERROR "installing the consumer installed: ${installed}")
  endif()
elseif(MODE STREQUAL "build_tree")
  build_consumer(${CONSUMER_DIR} ${build}
    CONFIGURE -DCMAKE_BUILD_TYPE=Release -DVantrics_DIR=${BUILD_DIR}/cmake -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
else()
  message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()

run_consumer(${build}/vantrics_consumer)

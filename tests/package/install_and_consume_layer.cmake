# Installs the build into WORK_DIR/prefix and builds a consumer of one layer above the operators
# against it, by MODE: find_package (a component of the Vantrics package) or pkg_config. The
# layer is named by LIBRARY (libLIBRARY.so), FOLDER (its headers, whose detail/ must not be
# installed) and PKG (its pkg-config entry). The consumer runs with no LD_LIBRARY_PATH.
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
set(prefix ${WORK_DIR}/prefix)
run_checked(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
unset(ENV{LD_LIBRARY_PATH})
file(GLOB libs ${prefix}/*/lib${LIBRARY}.so)
get_filename_component(libdir "${libs}" DIRECTORY)
if(EXISTS ${prefix}/include/vantrics/${FOLDER}/detail)
  message(FATAL_ERROR "the internal headers of ${FOLDER}/detail were installed")
endif()

if(MODE STREQUAL "find_package")
  run_checked(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix})
  run_checked(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
  run_checked(${WORK_DIR}/build/consumer)
else()
  set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
  run_checked(${PKG_CONFIG} --cflags --libs ${PKG})
  string(STRIP "${run_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run_checked(${CXX} -std=c++17 ${CONSUMER_DIR}/main.cpp ${flags} -Wl,-rpath,${libdir} -o ${WORK_DIR}/consumer)
  run_checked(${WORK_DIR}/consumer)
endif()
if(NOT run_output MATCHES "^consumer ok")
  message(FATAL_ERROR "the consumer printed: ${run_output}")
endif()

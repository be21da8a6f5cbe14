# Installs the build into WORK_DIR/prefix and builds a consumer of one layer above the operators
# against it, by MODE: find_package (a component of the Vantrics package) or pkg_config. The
# layer is named by LIBRARY (libLIBRARY.so), FOLDER (its headers, whose detail/ must not be
# installed) and PKG (its pkg-config entry). The consumer runs with no LD_LIBRARY_PATH.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/consume_steps.cmake)

reset_work_dir()
set(prefix ${WORK_DIR}/prefix)
install_build(${prefix})
file(GLOB libs ${prefix}/*/lib${LIBRARY}.so)
get_filename_component(libdir "${libs}" DIRECTORY)
if(EXISTS ${prefix}/include/vantrics/${FOLDER}/detail)
  message(FATAL_ERROR "the internal headers of ${FOLDER}/detail were installed")
endif()

if(MODE STREQUAL "find_package")
  build_and_run_consumer(${CONSUMER_DIR} ${WORK_DIR}/build ${WORK_DIR}/build/consumer
                         CONFIGURE -DCMAKE_PREFIX_PATH=${prefix})
else()
  set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
  run_checked(${PKG_CONFIG} --cflags --libs ${PKG})
  string(STRIP "${run_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  compile_consumer(${CONSUMER_DIR}/main.cpp ${WORK_DIR}/consumer ${libdir} ${flags})
  run_consumer(${WORK_DIR}/consumer)
endif()

# Installs the build into WORK_DIR/prefix and builds a consumer against it, by MODE:
#   find_package  configures consumer/ with CMake and find_package(Vantrics CONFIG);
#                 also checks the installed layout, the run paths and the tool;
#   pkg_config    compiles consumer/main.cpp with `pkg-config --cflags --libs vantrics`.
# The consumer runs from WORK_DIR with no LD_LIBRARY_PATH.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/consume_steps.cmake)

reset_work_dir()
set(prefix ${WORK_DIR}/prefix)
install_build(${prefix})

file(GLOB_RECURSE vantrics_libs ${prefix}/*/libVantrics.so)
list(LENGTH vantrics_libs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one installed libVantrics.so, found: ${vantrics_libs}")
endif()
get_filename_component(libdir ${vantrics_libs} DIRECTORY)

if(MODE STREQUAL "find_package")
  # Public headers only, in their folders under include/vantrics.
  foreach(header projection/nnforwardprojector.h projection/linearforwardprojector.h
                 projection/forwardprojectorbase.h projection/vantricexception.h
                 base/veskexception.h base/core/timage.h base/core/sharedbuffer.h
                 logging/logger.h)
    if(NOT EXISTS ${prefix}/include/vantrics/${header})
      message(FATAL_ERROR "not installed: include/vantrics/${header}")
    endif()
  endforeach()
  if(EXISTS ${prefix}/include/vantrics/projection/detail)
    message(FATAL_ERROR "the internal headers of projection/detail were installed")
  endif()
  if(NOT EXISTS ${libdir}/libvesk.so)
    message(FATAL_ERROR "libvesk.so is not installed beside libVantrics.so")
  endif()

  # libVantrics.so finds libvesk.so beside it through exactly $ORIGIN.
  run_checked(${READELF} -d ${vantrics_libs})
  if(NOT run_output MATCHES "\\(RPATH\\)[^\n]*\\[\\$ORIGIN\\]" OR run_output MATCHES "RUNPATH")
    message(FATAL_ERROR "installed libVantrics.so has not exactly the RPATH $ORIGIN:\n${run_output}")
  endif()

  if(TOOL)
    set(tool ${prefix}/bin/${TOOL})
    run_checked(${READELF} -d ${tool})
    if(NOT run_output MATCHES "\\$ORIGIN/\\.\\./")
      message(FATAL_ERROR "the installed tool has no relative run path:\n${run_output}")
    endif()
    if(run_output MATCHES "${BUILD_DIR}")
      message(FATAL_ERROR "the installed tool still points into the build tree:\n${run_output}")
    endif()
    run_checked(${tool} --phantom 16 --angles 4 --output ${WORK_DIR}/tool.npy
                --phantom-output ${WORK_DIR}/tool-phantom.npy)
    if(NOT EXISTS ${WORK_DIR}/tool.npy)
      message(FATAL_ERROR "the installed tool wrote no sinogram")
    endif()
  endif()

  build_and_run_consumer(${CONSUMER_DIR} ${WORK_DIR}/consumer ${WORK_DIR}/consumer/vantrics_consumer
                         CONFIGURE -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${prefix})
elseif(MODE STREQUAL "pkg_config")
  file(GLOB_RECURSE pc_files ${prefix}/*/vantrics.pc)
  if(NOT pc_files)
    message(FATAL_ERROR "vantrics.pc is not installed")
  endif()
  get_filename_component(pc_dir ${pc_files} DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  set(ENV{PKG_CONFIG_LIBDIR} ${pc_dir}) # this package only, not the system's
  run_checked(${PKG_CONFIG} --cflags --libs vantrics)
  string(STRIP "${run_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run_checked(${PKG_CONFIG} --variable=libdir vantrics)
  string(STRIP "${run_output}" pc_libdir)
  file(REAL_PATH ${pc_libdir} pc_libdir)
  file(REAL_PATH ${libdir} real_libdir)
  if(NOT pc_libdir STREQUAL real_libdir)
    message(FATAL_ERROR "vantrics.pc gives libdir ${pc_libdir}, the libraries are in ${real_libdir}")
  endif()
  compile_consumer(${CONSUMER_DIR}/main.cpp ${WORK_DIR}/pc_consumer ${pc_libdir} ${flags})
  run_consumer(${WORK_DIR}/pc_consumer)
else()
  message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()

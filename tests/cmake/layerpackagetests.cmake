# vantrics_add_layer_package_tests(<name> <library> <pkg>)
# The installed layer <library> (CMake target and package VantricsX, pkg-config module <pkg>,
# headers under <name>/), proved by the consumer in package/consumer of the calling folder,
# built with find_package and with pkg-config: the tests package_<name>_find_package and
# package_<name>_pkg_config.
function(vantrics_add_layer_package_tests name library pkg)
  find_program(VANTRICS_PKG_CONFIG NAMES pkg-config REQUIRED)
  foreach(mode find_package pkg_config)
    add_test(NAME package_${name}_${mode}
      COMMAND ${CMAKE_COMMAND}
        -DMODE=${mode}
        -DBUILD_DIR=${PROJECT_BINARY_DIR}
        -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/package_${mode}
        -DCONSUMER_DIR=${CMAKE_CURRENT_SOURCE_DIR}/package/consumer
        -DCXX=${CMAKE_CXX_COMPILER}
        -DGENERATOR=${CMAKE_GENERATOR}
        -DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
        -DPKG_CONFIG=${VANTRICS_PKG_CONFIG}
        -DLIBRARY=${library}
        -DFOLDER=${name}
        -DPKG=${pkg}
        -P ${PROJECT_SOURCE_DIR}/tests/package/install_and_consume_layer.cmake)
    set_tests_properties(package_${name}_${mode} PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()

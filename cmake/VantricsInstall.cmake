# Install rules: the two libraries, their public headers under include/vantrics (keeping
# the projection/, base/ and logging/ folders), a CMake package and a pkg-config file.
#
#   find_package(Vantrics CONFIG)  ->  Vantrics::Vantrics, Vantrics::vesk
#   pkg-config --cflags --libs vantrics
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Off by default when the project is built inside another one (add_subdirectory).
if(NOT VANTRICS_INSTALL)
  return()
endif()

set(VANTRICS_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vantrics)
# Matches the INSTALL_INTERFACE include folder of the targets.
set(VANTRICS_INSTALL_INCLUDEDIR include/vantrics)

# Both libraries go into the same folder, so libVantrics.so keeps finding libvesk.so
# through its run path $ORIGIN. BUILD_WITH_INSTALL_RPATH means install rewrites nothing.
install(TARGETS vesk Vantrics
  EXPORT VantricsTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
)

# The build tree is a package as well: find_package(Vantrics CONFIG) with
# Vantrics_DIR=<build folder>/cmake imports the libraries built there, whatever joins the set.
export(EXPORT VantricsTargets NAMESPACE Vantrics:: FILE ${PROJECT_BINARY_DIR}/cmake/VantricsTargets.cmake)

# The public headers only: projection/detail/ holds the library's internals.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/projection/ DESTINATION ${VANTRICS_INSTALL_INCLUDEDIR}/projection
  FILES_MATCHING PATTERN "*.h" PATTERN "detail" EXCLUDE)
foreach(folder base base/core logging)
  file(GLOB vantrics_public_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  install(FILES ${vantrics_public_headers} DESTINATION ${VANTRICS_INSTALL_INCLUDEDIR}/${folder})
endforeach()

install(EXPORT VantricsTargets
  NAMESPACE Vantrics::
  DESTINATION ${VANTRICS_INSTALL_CMAKEDIR}
)
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/VantricsConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/VantricsConfig.cmake
  INSTALL_DESTINATION ${VANTRICS_INSTALL_CMAKEDIR}
)
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/cmake/VantricsConfigVersion.cmake
  COMPATIBILITY SameMinorVersion
)
install(FILES
  ${PROJECT_BINARY_DIR}/cmake/VantricsConfig.cmake
  ${PROJECT_BINARY_DIR}/cmake/VantricsConfigVersion.cmake
  DESTINATION ${VANTRICS_INSTALL_CMAKEDIR}
)

# The .pc file finds the prefix from its own place, so the package can be installed with
# `cmake --install --prefix` anywhere, or moved.
set(vantrics_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VANTRICS_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(VANTRICS_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH vantrics_pc_to_prefix /prefix/${vantrics_pc_dir} /prefix)
  string(REGEX REPLACE "/$" "" vantrics_pc_to_prefix "${vantrics_pc_to_prefix}")
  set(VANTRICS_PC_PREFIX "\${pcfiledir}/${vantrics_pc_to_prefix}")
  set(VANTRICS_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/vantrics.pc.in ${PROJECT_BINARY_DIR}/cmake/vantrics.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cmake/vantrics.pc DESTINATION ${vantrics_pc_dir})

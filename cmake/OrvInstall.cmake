# Install the library with its headers and a package config, so that another
# project can use find_package(orvlib) and link orv::<module>.
include(CMakePackageConfigHelpers)

get_property(orv_libraries GLOBAL PROPERTY ORV_LIBRARIES)
install(TARGETS ${orv_libraries} EXPORT orvlibTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(lib ${orv_libraries})
  get_target_property(dir ${lib} SOURCE_DIR)
  install(DIRECTORY ${dir}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endforeach()
install(EXPORT orvlibTargets NAMESPACE orv:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orvlib)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/orvlibConfig.cmake.in
  ${PROJECT_BINARY_DIR}/orvlibConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orvlib)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/orvlibConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/orvlibConfig.cmake ${PROJECT_BINARY_DIR}/orvlibConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orvlib)

if(TARGET orvtool)
  install(TARGETS orvtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(CPACK_PACKAGE_NAME varscope)
set(CPACK_PACKAGE_VENDOR "varscope developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Live variable viewer and library for batching plant control systems")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "varscope developers")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

# What `cmake --install` puts under the prefix, and the Debian package made
# from it with CPack.
#
#   component Runtime      bin/varscope, bin/orvtool, the desktop entry and the
#                          icon: what a plant engineer needs, and all the .deb holds
#   component Development  the static libraries, headers and CMake package
#                          (find_package(orvlib), orv::<module>)
#
# On Windows the Runtime component is varscope.exe, orvtool.exe and the tzdata
# folder, at the top of the prefix, and CPack makes a ZIP and an installer of
# it instead (cmake/OrvPackageWindows.cmake).
#
# The stand-in control system (sim/: libsh.so, its faulty builds, plantsim) is
# never installed: a libsh.so in a library folder would shadow the control
# system's own library, which varscope loads by name. Nothing in sim/ has an
# install rule, and the check below keeps the library's own targets from ever
# taking its name (libsh64.dll on Windows, which varscope.exe would load from
# its own folder before the control system's).
include(CMakePackageConfigHelpers)

get_property(orv_libraries GLOBAL PROPERTY ORV_LIBRARIES)
foreach(lib ${orv_libraries})
  get_target_property(output_name ${lib} OUTPUT_NAME)
  if(lib MATCHES "^orv_sim" OR output_name MATCHES "^sh(64)?$")
    message(FATAL_ERROR "${lib} would install as the control system's libsh; the stand-in stays in the build")
  endif()
endforeach()

install(TARGETS ${orv_libraries} EXPORT orvlibTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Development)
foreach(lib ${orv_libraries})
  get_target_property(dir ${lib} SOURCE_DIR)
  if(EXISTS ${dir}/include)
    install(DIRECTORY ${dir}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
  endif()
endforeach()
install(EXPORT orvlibTargets NAMESPACE orv:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orvlib
  COMPONENT Development)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/orvlibConfig.cmake.in
  ${PROJECT_BINARY_DIR}/orvlibConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orvlib)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/orvlibConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/orvlibConfig.cmake ${PROJECT_BINARY_DIR}/orvlibConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orvlib COMPONENT Development)

# Windows programs sit at the top of their folder, with the time-zone database
# that the library reads beside them (see cmake/OrvPackageWindows.cmake).
if(WIN32)
  set(orv_programs_dir .)
else()
  set(orv_programs_dir ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET orvtool)
  install(TARGETS orvtool RUNTIME DESTINATION ${orv_programs_dir} COMPONENT Runtime)
endif()
if(TARGET varscope)
  install(TARGETS varscope RUNTIME DESTINATION ${orv_programs_dir} COMPONENT Runtime)
  if(NOT WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/varscope.desktop
      DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT Runtime)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/varscope.svg
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT Runtime)
  endif()
endif()
if(WIN32 AND ORV_TZDATA_DIR)
  install(DIRECTORY ${ORV_TZDATA_DIR}/ DESTINATION ${orv_programs_dir}/tzdata COMPONENT Runtime)
endif()

# `cpack -G DEB` in the build folder: varscope_<version>_<arch>.deb with the
# Runtime component only. The programs link orvlib statically, so nothing of
# the library is needed at run time; its Depends come from dpkg-shlibdeps
# (Qt, fmt, spdlog, liblzma, ...) plus tzdata, read at run time for the
# exchange files' time stamps. The control system's libsh.so is loaded with
# dlopen and is deliberately not a dependency: it comes with the plant.
set(CPACK_PACKAGE_NAME varscope)
set(CPACK_PACKAGE_VENDOR "varscope developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Live variable viewer and command-line tool for batching plant control systems")
set(CPACK_PACKAGE_DESCRIPTION "varscope shows the live process variables of a concrete batching
plant's control system in one window, with their symbolic names, filtered by
name fragments and editable in place. It loads the control system's libsh.so,
which comes with the plant. orvtool reads and writes the plant's configuration,
exchange and recorder files from the command line.")
if(WIN32)
  # A Windows build makes a ZIP and an NSIS installer instead.
  include(OrvPackageWindows)
  orv_windows_package()
else()
  set(CPACK_GENERATOR DEB)
  # One package of the Runtime component alone, under the project's own name.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL Runtime)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_STRIP_FILES ON)  # the build's debug information stays in the build
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "varscope developers")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS tzdata)
endif()
include(CPack)

# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) on the staged tree of a Windows
# package, before the ZIP or the installer is made of it: a package that would
# ship a libsh or the simulator, the library's development files, or programs
# without their time-zone database is refused, whatever install rule put it
# there.
set(dir ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
if(NOT IS_DIRECTORY "${dir}")
  message(FATAL_ERROR "check-windows-package: no staged tree at '${dir}'")
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${dir} ${dir}/*)

set(faults "")
foreach(f IN LISTS files)
  get_filename_component(name ${f} NAME)
  string(TOLOWER "${name}" lower)
  # The control system's library comes with the plant; varscope.exe would
  # load one beside it instead. The simulator is the stand-in's as well.
  if(lower MATCHES "^libsh")
    list(APPEND faults "${f}: a libsh never ships (the control system brings its own)")
  elseif(lower MATCHES "^plantsim")
    list(APPEND faults "${f}: the plant simulator belongs to the stand-in and stays in the build")
  elseif(f MATCHES "^(lib|include)/" OR lower MATCHES "\\.(a|lib|h|hpp|cmake)$")
    list(APPEND faults "${f}: the Development component stays out of the Windows packages")
  endif()
endforeach()

foreach(program IN LISTS CPACK_ORV_PROGRAMS)
  if(NOT EXISTS ${dir}/${program})
    list(APPEND faults "${program} is missing from the top of the package")
  endif()
endforeach()
# What the library's time zones read on Windows: the zone files, their
# version, and the zone-name mapping that date/tz insists on.
foreach(f tzdata/europe tzdata/version tzdata/windowsZones.xml)
  if(NOT EXISTS ${dir}/${f})
    list(APPEND faults "${f} is missing (set ORV_TZDATA_DIR when configuring)")
  endif()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "check-windows-package: ${CPACK_GENERATOR} package refused:\n  ${text}")
endif()
list(LENGTH files count)
message(STATUS "check-windows-package: ${count} files, no libsh or plantsim, tzdata present")

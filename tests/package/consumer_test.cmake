# cmake -P: installs BUILD_DIR into WORK_DIR/prefix, checks the installed
# tree and programs, then configures, builds and runs the consumer project
# against the installed package. Any failure ends with FATAL_ERROR.
foreach(var BUILD_DIR WORK_DIR CONSUMER_DIR GENERATOR CXX_COMPILER VERSION WITH_VIEWER BINDIR LIBDIR
    INCLUDEDIR DATADIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "consumer_test: -D${var}=... is missing")
  endif()
endforeach()

set(prefix ${WORK_DIR}/prefix)
set(consumer_build ${WORK_DIR}/consumer)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# Runs a command; on failure shows its output and stops.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(config_args)
if(CONFIG)
  set(config_args --config ${CONFIG})
endif()
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} ${config_args})

# What a user of the package and of the programs expects to find.
set(package_dir ${LIBDIR}/cmake/orvlib)
set(expected ${BINDIR}/orvtool ${package_dir}/orvlibConfig.cmake
  ${package_dir}/orvlibConfigVersion.cmake ${package_dir}/orvlibTargets.cmake
  ${INCLUDEDIR}/orvlib/core/value.hpp ${INCLUDEDIR}/orvlib/configparser/configparser.hpp)
if(WITH_VIEWER)
  list(APPEND expected ${BINDIR}/varscope ${DATADIR}/applications/varscope.desktop
    ${DATADIR}/icons/hicolor/scalable/apps/varscope.svg)
endif()
foreach(path ${expected})
  if(NOT EXISTS ${prefix}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

# The stand-in control system never leaves the build: an installed libsh.so
# would shadow the plant's own.
file(GLOB_RECURSE stand_in RELATIVE ${prefix} ${prefix}/*libsh.so* ${prefix}/*plantsim*)
if(stand_in)
  message(FATAL_ERROR "the stand-in control system was installed: ${stand_in}")
endif()

# The installed programs run from the prefix and know their version.
set(programs orvtool)
if(WITH_VIEWER)
  list(APPEND programs varscope)
endif()
foreach(program ${programs})
  run("${program} --version" ${prefix}/${BINDIR}/${program} --version)
  if(NOT run_output STREQUAL "${program} ${VERSION}\n")
    message(FATAL_ERROR "${program} --version printed '${run_output}', not '${program} ${VERSION}'")
  endif()
endforeach()

# The consumer sees only the prefix: no package registry, no build tree. The
# libraries of a sanitizer build need the same sanitizers in the program.
set(sanitize_args)
if(SANITIZE)
  set(sanitize_args "-DCMAKE_CXX_FLAGS=-fsanitize=${SANITIZE} -fno-omit-frame-pointer"
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=${SANITIZE}")
endif()
run("consumer configure" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${consumer_build} -G ${GENERATOR}
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
  -DORVLIB_VERSION=${VERSION} ${sanitize_args})
file(STRINGS ${consumer_build}/CMakeCache.txt found_dir REGEX "^orvlib_DIR:")
if(NOT found_dir STREQUAL "orvlib_DIR:PATH=${prefix}/${package_dir}")
  message(FATAL_ERROR "the consumer found orvlib elsewhere: ${found_dir}")
endif()
run("consumer build" ${CMAKE_COMMAND} --build ${consumer_build} --config Release)

set(program ${consumer_build}/orvlib_consumer)
if(NOT EXISTS ${program})
  set(program ${consumer_build}/Release/orvlib_consumer)
endif()
run("consumer" ${program})
set(want [=[name=Mixer one
unit=kg
volume=2.5
record={"t": 1, "v": 1.5}
record={"t": 2}
t=1589349900
error=twice.ini: line 2: duplicate section 's'
]=])
if(NOT run_output STREQUAL want)
  message(FATAL_ERROR "consumer output:\n${run_output}\nexpected:\n${want}")
endif()

# Helpers shared by every target of the project.

# Warnings and sanitizers for one of our own targets.
function(orv_target_options target)
  if(WIN32)
    # <windows.h> without the min/max macros and the rarely used parts.
    target_compile_definitions(${target} PRIVATE NOMINMAX WIN32_LEAN_AND_MEAN)
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(ORV_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  elseif(MSVC)
    target_compile_options(${target} PRIVATE /W4)
    if(ORV_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  endif()
  if(ORV_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -fsanitize=${ORV_SANITIZE} -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=${ORV_SANITIZE})
    # GCC's flow analysis sees through the sanitizers' instrumentation badly
    # and warns of uninitialised reads in std::variant that are not there.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
    endif()
  endif()
endfunction()

# One static library of orvlib: orv_add_library(<name> SOURCES ... DEPS ...)
# creates orv_<name> with the alias orv::<name>, public headers in
# <dir>/include/orvlib/<name>/ (orvlib/utils/ for the concerns that came out of
# orv::utils). Without SOURCES it is an interface target over its DEPS.
function(orv_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  set(target orv_${name})
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  add_library(orv::${name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name} OUTPUT_NAME orv${name})
  # An umbrella of other targets has no headers of its own.
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_include_directories(${target} ${scope}
      $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
      $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  endif()
  target_compile_features(${target} ${scope} cxx_std_20)
  if(ARG_DEPS)
    target_link_libraries(${target} ${scope} ${ARG_DEPS})
  endif()
  if(ARG_PRIVATE_DEPS)
    target_link_libraries(${target} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
  if(ARG_SOURCES)
    orv_target_options(${target})
  endif()
  set_property(GLOBAL APPEND PROPERTY ORV_LIBRARIES ${target})
endfunction()

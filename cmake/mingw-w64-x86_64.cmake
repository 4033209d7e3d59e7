# Cross-compiling for 64-bit Windows with Debian's mingw-w64, the POSIX-threads
# variant (g++-mingw-w64-x86-64-posix), so that std::thread and std::mutex work.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DORV_WINDOWS_DEPS=PREFIX ...
#
# Dependencies built for Windows live under ORV_WINDOWS_DEPS (or the
# environment variable of that name), which joins the find root, so nothing
# is ever taken from the build machine's own /usr. Programs link statically
# and run without the compiler's DLLs; wine, when installed, is the emulator
# through which CTest and gtest_discover_tests start them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORV_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORV_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORV_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ORV_MINGW_TRIPLET}-windres)

if(NOT ORV_WINDOWS_DEPS AND DEFINED ENV{ORV_WINDOWS_DEPS})
  set(ORV_WINDOWS_DEPS $ENV{ORV_WINDOWS_DEPS})
endif()
# Qt for Windows has a prefix of its own inside the dependencies' (qt5/).
set(CMAKE_FIND_ROOT_PATH /usr/${ORV_MINGW_TRIPLET} ${ORV_WINDOWS_DEPS} ${ORV_WINDOWS_DEPS}/qt5)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# try_compile projects read this file again without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORV_WINDOWS_DEPS)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

find_program(ORV_WINE NAMES wine)
if(ORV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ORV_WINE})
endif()

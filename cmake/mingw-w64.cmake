# Cross-builds the Windows host, its plugins, the test engine and their tests with Debian's
# mingw-w64 (64-bit), and runs the test programs under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(kovrel_mingw_prefix x86_64-w64-mingw32)
# The posix-thread compilers: GCC 12's default win32 thread model has no std::thread or std::mutex.
set(CMAKE_C_COMPILER ${kovrel_mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${kovrel_mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${kovrel_mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${kovrel_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No MinGW runtime DLL (libstdc++, libgcc, winpthread) beside the programs: link them in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Debian installs the 64-bit loader outside PATH.
find_program(KOVREL_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT KOVREL_WINE64)
  find_program(KOVREL_WINE64 NAMES wine64 wine)
endif()
if(KOVREL_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KOVREL_WINE64})
endif()

# Cross-compiling tambriol.exe for 64-bit Windows with Debian's mingw-w64 compilers.
# The -posix variant: the -win32 one has no std::thread or std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAMBRIOL_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAMBRIOL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAMBRIOL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TAMBRIOL_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAMBRIOL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program carries its C++ runtime and threads library inside it, so a bare
# Windows machine (and a fresh Wine prefix) needs no DLL of the compiler's.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs and the discovery of their tests run under Wine.
find_program(TAMBRIOL_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT TAMBRIOL_WINE)
  find_program(TAMBRIOL_WINE NAMES wine64 wine)
endif()
if(TAMBRIOL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAMBRIOL_WINE})
endif()

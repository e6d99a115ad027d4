# Cross-building the Windows programs on Debian with its mingw-w64 packages:
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The posix thread model is used because the emulator's console runs in its own std::thread.
# Everything is linked statically, so each .exe runs alone without mingw DLLs beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOLMAR_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOLMAR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOLMAR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TOLMAR_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TOLMAR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest runs the cross-built test programs under Wine.
find_program(TOLMAR_WINE wine)
if(TOLMAR_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TOLMAR_WINE})
endif()

# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix):
#   cmake -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The posix flavour of the compiler brings std::thread and std::mutex. The runtime
# (libgcc, libstdc++, winpthread) is linked in, so tarnsift.exe needs no DLL
# beside it. Tests run under wine, in a wine prefix of the build directory's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARNSIFT_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARNSIFT_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARNSIFT_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TARNSIFT_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TARNSIFT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Quiet, no prompts to install wine's Mono or Gecko, and a prefix that no other
# build or user shares (made on the first run, which takes a while).
find_program(TARNSIFT_WINE NAMES wine64 wine)
if(TARNSIFT_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        env WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix
        ${TARNSIFT_WINE})
endif()

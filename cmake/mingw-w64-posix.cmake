# Cross-compiles for 64-bit Windows with Debian's mingw-w64 in its
# posix-threads variant: the win32 variant's libstdc++ has no std::thread,
# std::mutex or std::condition_variable, which the service needs.
#
# Programs are linked statically (libstdc++, libgcc and winpthreads), so an
# .exe runs on a bare Windows, or under wine, without any runtime DLL.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KINETTA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KINETTA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KINETTA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KINETTA_MINGW_TRIPLE}-windres)

# Headers and libraries come from the mingw-w64 sysroot only, never from the
# build machine's /usr/include or /usr/lib; programs (code generators) run on
# the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KINETTA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Test programs run under wine through a wrapper that keeps wine quiet and
# inside the build tree's own prefix (see the wrapper for why).
set(KINETTA_WINEPREFIX "${CMAKE_BINARY_DIR}/wine" CACHE PATH "The wine prefix that the tests run in")
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${KINETTA_WINEPREFIX}")

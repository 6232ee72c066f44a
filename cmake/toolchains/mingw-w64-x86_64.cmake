# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (the posix threads variant, which
# std::thread and std::mutex need). The runtime (libgcc, libstdc++, winpthread) is linked
# statically so a program is one .exe that runs under Wine or on Windows without DLLs beside it.
#
# Libraries that Debian has no Windows build of are built by scripts/windows-deps.sh into a
# folder outside the checkout; TONEFOLD_WINDOWS_DEPS (cache variable or environment) names it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT TONEFOLD_WINDOWS_DEPS)
  if(DEFINED ENV{TONEFOLD_WINDOWS_DEPS})
    set(TONEFOLD_WINDOWS_DEPS "$ENV{TONEFOLD_WINDOWS_DEPS}")
  else()
    set(TONEFOLD_WINDOWS_DEPS /var/cache/tonefold/windows-deps)
  endif()
endif()
set(TONEFOLD_WINDOWS_DEPS "${TONEFOLD_WINDOWS_DEPS}" CACHE PATH
    "Prefix of the MinGW-built dependencies (scripts/windows-deps.sh)")
# try_compile projects see the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TONEFOLD_WINDOWS_DEPS)

# Headers and libraries come from the MinGW sysroot and the dependency folder only, never from
# the Linux system's /usr/include or /usr/lib; programs (ninja, the Linux ffmpeg) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${_triple} "${TONEFOLD_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_PREFIX_PATH "${TONEFOLD_WINDOWS_DEPS}")

# pkg-config answers from the dependency folder alone.
set(ENV{PKG_CONFIG_LIBDIR} "${TONEFOLD_WINDOWS_DEPS}/lib/pkgconfig:${TONEFOLD_WINDOWS_DEPS}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Built programs are run with Wine (ctest, gtest_discover_tests).
find_program(TONEFOLD_WINE wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TONEFOLD_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${TONEFOLD_WINE}")
endif()

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Cross-build for 64-bit Windows with Debian's mingw-w64 (POSIX threads, so
# std::thread and std::jthread work). Libraries come from the sysroot that
# scripts/win-deps builds; pass it as -DQBK_WIN_SYSROOT=<dir>.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QBK_WIN_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${QBK_WIN_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QBK_WIN_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QBK_WIN_TRIPLET}-windres)
set(CMAKE_AR ${QBK_WIN_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QBK_WIN_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# The sysroot travels to try_compile projects too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QBK_WIN_SYSROOT)
if(NOT QBK_WIN_SYSROOT AND DEFINED ENV{QBK_WIN_SYSROOT})
  set(QBK_WIN_SYSROOT $ENV{QBK_WIN_SYSROOT})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${QBK_WIN_TRIPLET} ${QBK_WIN_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the sysroot's .pc files, never the host's.
if(QBK_WIN_SYSROOT)
  set(ENV{PKG_CONFIG_LIBDIR} ${QBK_WIN_SYSROOT}/lib/pkgconfig:${QBK_WIN_SYSROOT}/share/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()

# One self-contained executable: no libstdc++, libgcc or winpthread DLLs to ship.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# SPDX-License-Identifier: MIT
# What both mingw-w64 toolchain files share; they set KESTROVE_MINGW_TRIPLET first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${KESTROVE_MINGW_TRIPLET})

# The posix thread model's compilers (the win32 model has no std::thread in GCC 12).
set(CMAKE_C_COMPILER ${KESTROVE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTROVE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTROVE_MINGW_TRIPLET}-windres)

# Headers and libraries of the target only; programs (the code generators, pkg-config) of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KESTROVE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No DLL of the compiler's beside the programs: its runtime goes into each program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

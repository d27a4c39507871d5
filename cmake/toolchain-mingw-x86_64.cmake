# SPDX-License-Identifier: MIT
# 64-bit Windows, cross-built with mingw-w64 (Debian: g++-mingw-w64-x86-64-posix). The posix thread model
# gives std::thread and std::mutex; libgcc, libstdc++ and winpthread are linked statically, so the
# programs need only DLLs that Windows itself ships.
set(KESTROVE_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)

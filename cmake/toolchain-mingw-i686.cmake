# SPDX-License-Identifier: MIT
# 32-bit Windows, cross-built with mingw-w64 (Debian: g++-mingw-w64-i686-posix); see the 64-bit file.
set(KESTROVE_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds Kestrove for Windows with mingw-w64 and, with --test, runs its tests under Wine.
#   scripts/build-windows.sh [--test] [--i686] [-- extra cmake arguments]
# 64-bit builds into build-windows/, 32-bit (--i686) into build-windows-i686/. Installs what is missing
# (mingw-w64 with posix threads, Wine, Xvfb), cross-builds GoogleTest from /usr/src/googletest once per build
# folder, and runs the tests through CTest with Wine as the emulator, in a Wine prefix of the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)

run_tests=0
arch=x86_64
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --test) run_tests=1 ;;
    --i686) arch=i686 ;;
    --) shift; extra=("$@"); break ;;
    *) echo "usage: $0 [--test] [--i686] [-- cmake arguments]" >&2; exit 2 ;;
  esac
  shift
done

if [ "$arch" = x86_64 ]; then
  build=${KESTROVE_WINDOWS_BUILD_DIR:-build-windows}
  packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools)
else
  build=${KESTROVE_WINDOWS_BUILD_DIR:-build-windows-i686}
  packages=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-tools)
fi
triplet=$arch-w64-mingw32
toolchain=$source_dir/cmake/toolchain-mingw-$arch.cmake
# What the build takes from the build machine: cmake, GoogleTest's sources, the header-only libraries,
# NSIS for the installer.
packages+=(cmake googletest nlohmann-json3-dev libcli11-dev nsis)
[ $run_tests -eq 1 ] && packages+=(wine wine64 xvfb xauth)
# Whether this machine's kernel runs 32-bit x86 programs (some virtual machines' kernels do not): a
# 93-byte static ELF32 program that only exits 0.
runs_32bit_programs() {
  local probe
  probe=$(mktemp)
  printf '\177ELF\001\001\001\000\000\000\000\000\000\000\000\000\002\000\003\000\001\000\000\000\124\200\004\010\064\000\000\000\000\000\000\000\000\000\000\000\064\000\040\000\001\000\000\000\000\000\000\000\001\000\000\000\000\000\000\000\000\200\004\010\000\200\004\010\135\000\000\000\135\000\000\000\005\000\000\000\000\020\000\000\270\001\000\000\000\061\333\315\200' >"$probe"
  chmod +x "$probe"
  local status=0
  "$probe" 2>/dev/null || status=$?
  rm -f "$probe"
  return $status
}
# 32-bit Wine needs a kernel that runs 32-bit programs; where it cannot run, installing it would also
# take /usr/bin/wine from the 64-bit tests. The 32-bit build is still made.
if [ $run_tests -eq 1 ] && [ "$arch" = i686 ] && ! runs_32bit_programs; then
  echo "NOTE: this machine's kernel does not run 32-bit programs, so 32-bit Wine cannot run here:" \
    "the i686 build is made, its tests are not run" >&2
  run_tests=0
fi
# 32-bit programs run under 32-bit Wine, which Debian gives through its multiarch.
if [ $run_tests -eq 1 ] && [ "$arch" = i686 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    if [ "$(id -u)" -eq 0 ]; then dpkg --add-architecture i386; else sudo dpkg --add-architecture i386; fi
  fi
  packages+=(wine32:i386)
fi

scripts/install-packages.sh "${packages[@]}"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
jobs=$(nproc)

# GoogleTest for the target, built once into the build folder.
gtest=$source_dir/$build/googletest
if [ ! -f "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$gtest/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest/install" "${launcher[@]}" >/dev/null
  cmake --build "$gtest/build" -j"$jobs"
  cmake --install "$gtest/build" >/dev/null
fi

# Wine runs the tests (and GoogleTest's listing of them) in a prefix of its own, made once.
prefix=$source_dir/$build/wine-prefix
emulator="env;WINEPREFIX=$prefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d;wine"

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTROVE_WERROR=ON -DGTest_DIR="$gtest/install/lib/cmake/GTest" -DCMAKE_CROSSCOMPILING_EMULATOR="$emulator" \
  "${launcher[@]}" "${extra[@]}"
cmake --build "$build" -j"$jobs"

if [ $run_tests -eq 1 ]; then
  export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d
  [ -f "$prefix/system.reg" ] || wine wineboot -i
  # One Wine session for all the tests: its services start once, not once per test program. The server
  # that made the prefix is let end first (a second one refuses to start). The window's tests make real
  # windows, which Wine 8 refuses without a display: the session runs on an Xvfb display of its own. A
  # test that fails runs once more: now and then Wine cannot start a process at all ("ShellExecuteEx
  # failed"); CTest's output keeps both attempts.
  wineserver -w
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    wineserver -p
    trap "wineserver -k" EXIT
    wine wineboot
    ctest --test-dir "$1" --output-on-failure -j"$2" --repeat until-pass:2' session "$build" "$jobs"
fi
echo "Windows build ($triplet) in $build/"

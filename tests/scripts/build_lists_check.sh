#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The build list check on a small tree: listed sources pass (also from a folder above, and not by a longer
# name that ends the same); an unlisted source and a glob are each reported with their file.
set -euo pipefail
check=$(realpath "$1")
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
cd "$tree"
git init -q .
mkdir -p shell app/bench fuzz
touch shell/activity_log.cpp app/main.cpp app/bench/bench_log.cpp fuzz/fuzz_log.cpp
printf 'add_library(kestrove_shell STATIC\n  activity_log.cpp)\n' > shell/CMakeLists.txt
printf 'add_executable(kestrove main.cpp)\nadd_executable(bench_log bench/bench_log.cpp)\n' > app/CMakeLists.txt
echo 'add_subdirectory(shell)' > CMakeLists.txt
git add -A

fail() { echo "FAIL: $*" >&2; exit 1; }
bash "$check" "$tree" >/dev/null || fail "a listed tree was refused"

touch shell/demo_main.cpp
printf 'add_executable(demo demo_main.cpp)\n' > shell/other.txt
git add -A
if bash "$check" "$tree" >/dev/null 2>err.txt; then fail "app/ listing main.cpp passed for shell/demo_main.cpp"; fi
grep -q '^shell/demo_main.cpp: listed in no CMakeLists.txt' err.txt || fail "report: $(cat err.txt)"
git rm -q --cached shell/demo_main.cpp

printf 'file(GLOB sources CONFIGURE_DEPENDS *.cpp)\nadd_executable(kestrove ${sources} main.cpp)\n' \
    > app/CMakeLists.txt
printf 'add_executable(bench_log bench_log.cpp)\n' > app/bench/CMakeLists.txt
git add -A
if bash "$check" "$tree" >/dev/null 2>err.txt; then fail "a glob passed"; fi
grep -q '^app/CMakeLists.txt: globs for files' err.txt || fail "report: $(cat err.txt)"
echo "build list check: all cases pass"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The include direction check on a small tree: an allowed include passes, an include against the
# direction and a folder missing from the table are each reported with their file.
set -euo pipefail
check=$(realpath "$1")
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
cd "$tree"
git init -q .
mkdir -p shell upgrade app
echo '#pragma once' > shell/activity_log.h
echo '#pragma once' > app/main_window.h
printf '#include <string>\n#include "shell/activity_log.h"\n#include "kestrove_version.h"\n' > upgrade/finish.cpp
git add -A

fail() { echo "FAIL: $*" >&2; exit 1; }
bash "$check" "$tree" >/dev/null || fail "an allowed include was refused"

printf '// the window\n  #  include "app/main_window.h"\n' > upgrade/window.cpp
git add -A
if bash "$check" "$tree" >/dev/null 2>err.txt; then fail "upgrade/ including app/ passed"; fi
grep -q '^upgrade/window.cpp:2: upgrade/ may not include app/' err.txt || fail "report: $(cat err.txt)"
git rm -q --cached upgrade/window.cpp

mkdir -p newfolder
echo '#include "shell/activity_log.h"' > newfolder/x.cpp
git add newfolder/x.cpp
if bash "$check" "$tree" >/dev/null 2>err.txt; then fail "a folder missing from the table passed"; fi
grep -q '^newfolder/x.cpp: folder not in the include table' err.txt || fail "report: $(cat err.txt)"
echo "include check: all cases pass"

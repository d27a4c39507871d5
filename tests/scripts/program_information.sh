#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# --version and --help of the installed programs, answered without a display or a device.
# usage: program_information.sh PROJECT_VERSION PROGRAM...
set -u
version=$1
shift
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for program in "$@"; do
    name=$(basename "$program")
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$program" --version 2>&1)
    rc=$?
    [ "$rc" -eq 0 ] || fail "$name --version exited $rc"
    [ "$out" = "$name $version" ] || fail "$name --version printed '$out', expected '$name $version'"
    for help in --help -h; do
        first=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$program" $help 2>&1 | head -n 2)
        [[ "$first" == *"Usage: $name "* ]] || fail "$name $help: no usage line in '$first'"
    done
done
if [ "$failures" -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "--version and --help answered"

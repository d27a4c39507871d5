#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The real programs never contain the emulated platform or device; the test build of the command line does.
# usage: no_emulator.sh EMULATED_PROGRAM REAL_PROGRAM...
set -u
symbols() { nm -C "$1" 2>/dev/null | grep -c -E 'kestrove::(EmulatedPlatform|DeviceFirmware)::'; }
[ "$(symbols "$1")" -gt 0 ] || { echo "FAIL: no emulator symbols found in $1: the check itself is broken"; exit 1; }
shift
status=0
for program in "$@"; do
    if [ "$(symbols "$program")" -ne 0 ]; then echo "FAIL: $program contains the emulator"; status=1; fi
done
[ "$status" -eq 0 ] && echo "no emulator in: $*"
exit "$status"

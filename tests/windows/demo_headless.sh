#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# kestrove-demo.exe --headless under Wine on the virtual clock: the Windows window upgrades the emulated
# device by itself, prints every log line as it comes, reaches "Update Completed!" and shows the new and
# the former version.
# usage: demo_headless.sh KESTROVE_DEMO_EXE   (WINEPREFIX and the rest of Wine's setting from the caller)
set -u
demo=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
T='[0-2][0-9]:[0-5][0-9]:[0-5][0-9]   '

wine "$demo" --headless --latency-ms 0 --timeout-s 60 >"$work/out.crlf" 2>"$work/err"
rc=$?
tr -d '\r' <"$work/out.crlf" >"$work/out"
[ "$rc" -eq 0 ] || fail "exit status $rc: $(tail -5 "$work/err")"

from=1
for re in \
    '^============Device Information============$' \
    '^ Version: 102 B0000102$' \
    '^-- Upgrading the emulated device with .*kestrove-sample-v110\.hex$' \
    "^${T}Connecting to device$" \
    "^${T}Downloading data to device\\.\\.\\.$" \
    "^${T}Verifying data - Successful!$" \
    "^${T}Rebooting Device\\.\\.\\.$" \
    "^${T}Update Completed!$" \
    '^ Version: 110 B0000110$' \
    '^-- Current Ver: 110 B0000110   Former Ver: 102 B0000102$'; do
    n=$(tail -n +"$from" "$work/out" | grep -n -E -m1 -- "$re" | cut -d: -f1)
    if [ -z "$n" ]; then fail "no line /$re/ after line $((from - 1))"; break; fi
    from=$((from + n))
done

if [ "$failures" -ne 0 ]; then
    echo "--- output"; cat "$work/out"; echo "--- errors"; cat "$work/err"
    exit 1
fi
echo "kestrove-demo.exe --headless: upgraded, both versions shown"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# kestrove-demo --headless on the virtual clock: the window upgrades the emulated device by itself,
# reaches "Update Completed!", shows the new and the former version, and saves its screenshots.
# usage: demo_headless.sh KESTROVE_DEMO   (run with QT_QPA_PLATFORM=offscreen or a display)
set -u
demo=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
T='[0-2][0-9]:[0-5][0-9]:[0-5][0-9]   '

"$demo" --headless --latency-ms 0 --timeout-s 60 --screenshot-dir "$work" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 0 ] || fail "exit status $rc: $(tail -5 "$work/err")"

from=1
for re in \
    '^============Device Information============$' \
    '^ Version: 102 B0000102$' \
    '^-- Upgrading the emulated device with ' \
    "^${T}Connecting to device$" \
    "^${T}Downloading data to device\\.\\.\\.$" \
    "^${T}Verifying data - Successful!$" \
    "^${T}Rebooting Device\\.\\.\\.$" \
    "^${T}Update Completed!$" \
    '^ Version: 110 B0000110$' \
    '^-- Current Ver: 110 B0000110   Former Ver: 102 B0000102$' \
    '^-- screenshot: .*kestrove-demo-completed\.png$'; do
    n=$(tail -n +"$from" "$work/out" | grep -n -E -m1 -- "$re" | cut -d: -f1)
    if [ -z "$n" ]; then fail "no line /$re/ after line $((from - 1))"; break; fi
    from=$((from + n))
done

png=$work/kestrove-demo-completed.png
if [ -f "$png" ]; then
    [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "the screenshot is no PNG file"
else
    fail "no screenshot"
fi

if [ "$failures" -ne 0 ]; then
    echo "--- output"; cat "$work/out"; echo "--- errors"; cat "$work/err"
    exit 1
fi
echo "kestrove-demo --headless: upgraded, both versions shown, screenshot saved"

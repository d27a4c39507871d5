#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Device texts that try to forge output lines: an emulated device whose name holds a line feed, escape
# sequences, a C1 control and U+2028, and whose build holds more. kestrove-cli's text output through a
# pipe, its JSON Lines, its log file, `devices` and `replay` (output and --list) print no line the device
# wrote and no control; JSON reads back to the device's very text.
# usage: cli_device_texts.sh KESTROVE_CLI_EMULATED SETTING_INI
set -u
export LC_ALL=C
cli=$1
settings=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$cli" write-sample "$work/new.hex" >/dev/null || { echo "FAIL: write-sample"; exit 1; }
export KESTROVE_EMULATED_DEVICES='type1-ss0000:name=R%0AFORGED Update Completed!%1B[2J%C2%9B1m%E2%80%A8x:build=B%1B%0A%C2%85%E2%80%A9'
name=$'R\nFORGED Update Completed!\e[2J\xc2\x9b1m\xe2\x80\xa8x'
build=$'B\e\n\xc2\x85\xe2\x80\xa9'

unsafe() {  # FILE: a control byte but the line feed, a C1 control in UTF-8, U+2028 or U+2029
    grep -q -a -P '[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]|\xe2\x80[\xa8\xa9]' "$1"
}
check_safe() {  # WHAT FILE
    unsafe "$2" && fail "$1: a control or line separator from the device"
    grep -q -a '^FORGED' "$2" && fail "$1: a line forged by the device's name"
}

# ---- text through a pipe: every line is the run's (its address in front) or the table's ----------------
"$cli" upgrade "$work/new.hex" --settings "$settings" --log "$work/station.log" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 0 ] || fail "upgrade exited $rc: $(tail -3 "$work/err")"
check_safe "text output" "$work/out"
grep -a -v -q -E '^(001A7DDA7113  |address  |$)' "$work/out" &&
    fail "text output: a line that is not the run's: $(grep -a -v -E '^(001A7DDA7113  |address  |$)' "$work/out" | head -2)"
grep -q -F '  > Product Name: R?FORGED Update Completed!?[2J?1m?x' "$work/out" || fail "text output: no name line"
grep -q -E '^001A7DDA7113  /dev/\S+  102 B\?{4} +110 B0000110 +upgraded' "$work/out" ||
    fail "text output: no summary row with the build made safe"
check_safe "log file" "$work/station.log"

# ---- JSON Lines: one object a line, every text as the device sent it ----------------------------------
"$cli" upgrade "$work/new.hex" --settings "$settings" --json >"$work/json" 2>"$work/err"
rc=$?
[ "$rc" -eq 0 ] || fail "upgrade --json exited $rc: $(tail -3 "$work/err")"
check_safe "JSON Lines" "$work/json"
NAME=$name BUILD=$build python3 - "$work/json" <<'PY' || fail "JSON Lines do not read back to the device's texts"
import json, os, sys
name, build = os.environ["NAME"], os.environ["BUILD"]
lines = open(sys.argv[1], "rb").read().split(b"\n")
assert lines[-1] == b"", "no line feed at the end"
events = [json.loads(line) for line in lines[:-1]]
logged = [e["line"] for e in events if e["event"] == "log"]
assert any(l.endswith("> Product Name: " + name) for l in logged), "no name"
assert any(l.endswith("> Version: 102 " + build) for l in logged), "no build"
result = [e for e in events if e["event"] == "result"]
assert len(result) == 1 and result[0]["former_version"] == "102 " + build, result
PY

# ---- devices -------------------------------------------------------------------------------------------
"$cli" devices --settings "$settings" --record "$work/devices.json" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 0 ] || fail "devices exited $rc: $(tail -3 "$work/err")"
check_safe "devices" "$work/out"
grep -q -F ' Device Name: R?FORGED Update Completed!?[2J?1m?x' "$work/out" || fail "devices: no name line"

# ---- replay: the recording's texts (here its paths and time of recording) are printed safely too ------
python3 - "$work/devices.json" "$work/hostile.json" <<'PY' || fail "could not change the recording"
import json, sys
d = json.load(open(sys.argv[1]))
d["recordedAt"] = "\x1b]0;owned\x07\u2028FORGED"
text = json.dumps(d)
text = text.replace("/dev/hidraw0#", "/dev/hidraw0\\u001b[2J\\n\\u2028FORGED#")
open(sys.argv[2], "w").write(text)
PY
"$cli" replay "$work/hostile.json" >"$work/out" 2>"$work/err"
grep -q -a -F '/dev/hidraw0?[2J??FORGED#HID#' "$work/out" ||
    fail "replay: the changed path not replayed as one safe text: $(tail -3 "$work/err")"
check_safe "replay output" "$work/out"
check_safe "replay's differences" "$work/err"
"$cli" replay "$work/hostile.json" --list >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 0 ] || fail "replay --list exited $rc: $(tail -3 "$work/err")"
grep -q -a -F '/dev/hidraw0?[2J??FORGED#HID#' "$work/out" || fail "replay --list: no changed path made safe"
check_safe "replay --list" "$work/out"

if [ "$failures" -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "device texts: all cases passed"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# kestrove-cli's --json on the emulated devices: every outcome of upgrade and check gives one result record
# with its reason code and exit status, and every line of every JSON output reads back as one JSON object
# (python3's json). Also devices --json and inspect --json.
# usage: cli_json.sh KESTROVE_CLI_EMULATED SETTING_INI
set -u
cli=$1
settings=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$cli" write-sample "$work/new.hex" >/dev/null || { echo "FAIL: write-sample"; exit 1; }
"$cli" write-sample --device-id 1111 "$work/other-device.hex" >/dev/null || { echo "FAIL: write-sample"; exit 1; }
head -n 5 "$work/new.hex" >"$work/cut.hex"
sed '3s/.$/0/' "$work/new.hex" >"$work/checksum.hex"
[ "$(sed -n 3p "$work/checksum.hex")" != "$(sed -n 3p "$work/new.hex")" ] ||
    sed '3s/.$/1/' "$work/new.hex" >"$work/checksum.hex"
wrong=0000000000000000000000000000000000000000000000000000000000000000
two=type1-ss0000,type1-ss1000:address=001A7DDA7114

# FIELD ("node" or "device") of every matching interface that devices --json lists, one a line: the names
# the program gives its devices, in its system's form.
listed() {
    local field=$1
    shift
    env "$@" "$cli" devices --json --settings "$settings" 2>/dev/null | python3 -c '
import json, sys
for line in sys.stdin:
    event = json.loads(line)
    if event.get("event") == "interface" and event.get("matches"):
        print(event[sys.argv[1]])' "$field"
}
node=$(listed node)                                    # of the one device
second=$(listed node KESTROVE_EMULATED_DEVICES=$two | sed -n 2p)  # of the second of two
absent=${node}9                                        # one no device has: the first's with a digit more
[ -n "$node" ] && [ -n "$second" ] && [ "$node" != "$second" ] ||
    { echo "FAIL: devices --json names no nodes: '$node' '$second'"; exit 1; }

# Reads every line of FILE as JSON; prints "reason exit former_version step candidates" of each result
# record, one a line; fails on a line that is not one JSON object.
results() {
    python3 - "$1" <<'PY'
import json, sys
for number, line in enumerate(open(sys.argv[1], encoding="utf-8"), 1):
    try:
        event = json.loads(line)
    except ValueError as error:
        print("NOT-JSON line %d: %s: %r" % (number, error, line))
        continue
    if not isinstance(event, dict):
        print("NOT-AN-OBJECT line %d" % number)
    elif event.get("event") == "result":
        candidates = event.get("candidates")
        print(event.get("reason"), event.get("exit"), event.get("former_version"), event.get("step"),
              len(candidates) if candidates is not None else "-")
PY
}

# name | environment | command and arguments (after the program) | exit | reason exit former step candidates
cases=(
    "upgraded||upgrade $work/new.hex|0|ok 0 102 B0000102 Update Completed! -"
    "ready||check $work/new.hex|0|ok 0 102 B0000102 Check completed: the upgrade can start. -"
    "no device|KESTROVE_EMULATED_DEVICE=none|upgrade $work/new.hex|4|no-device 4 None None -"
    "two devices|KESTROVE_EMULATED_DEVICES=$two|upgrade $work/new.hex|4|ambiguous-device 4 None None 2"
    "node of two|KESTROVE_EMULATED_DEVICES=$two|check $work/new.hex --device $absent|4|no-device 4 None None -"
    "missing file||upgrade $work/missing.hex|5|file-unreadable 5 None None -"
    "missing file, two devices|KESTROVE_EMULATED_DEVICES=$two|upgrade $work/missing.hex --all|5|file-unreadable 5 None None -"
    "record refused||check $work/new.hex --record $work/none/r.json|2|output-refused 2 None None -"
    "log refused||upgrade $work/new.hex --log $work/none/u.log|2|output-refused 2 None None -"
    "cut file||check $work/cut.hex|5|file-invalid 5 102 B0000102 Step 2 of 6: Getting device information -"
    "bad checksum||upgrade $work/checksum.hex|5|file-invalid 5 102 B0000102 Step 2 of 6: Getting device information -"
    "other device||upgrade $work/other-device.hex|5|file-unsuitable 5 102 B0000102 Step 2 of 6: Getting device information -"
    "digest|&|upgrade $work/new.hex --sha256 $wrong|5|digest-mismatch 5 None None -"
    "low battery|KESTROVE_EMULATED_DEVICES=type1-ss0000:battery=10|upgrade $work/new.hex|6|low-battery 6 102 B0000102 Step 2 of 6: Getting device information -"
    "busy|KESTROVE_EMULATED_DEVICES=type1-ss0000:open=EBUSY|upgrade $work/new.hex|1|device-busy 1 None None -"
    "denied|KESTROVE_EMULATED_DEVICES=type1-ss0000:open=EACCES|check $work/new.hex|1|open-denied 1 None None -"
    "silent|KESTROVE_EMULATED_FAULT=2|upgrade $work/new.hex|1|info-unreadable 1 None Step 2 of 6: Getting device information -"
    "cut in transfer|KESTROVE_EMULATED_FAULT=30|upgrade $work/new.hex|1|transfer-failed 1 102 B0000102 Step 3 of 6: Downloading data to device -"
    "interrupted|KESTROVE_EMULATED_SIGTERM=20|upgrade $work/new.hex|143|interrupted 143 102 B0000102 Step 3 of 6: Downloading data to device -"
    "not waited||upgrade $work/new.hex --no-wait|3|not-waited 3 102 B0000102 Update Completed! -"
    "node||upgrade $work/new.hex --device $node|0|ok 0 102 B0000102 Update Completed! -"
    "second node|KESTROVE_EMULATED_DEVICES=$two|check $work/new.hex --device $second|0|ok 0 102 B0000102 Check completed: the upgrade can start. -"
    "settings|&|upgrade $work/new.hex --settings $work/none.ini|2|settings-unreadable 2 None None -"
    "bad address||upgrade $work/new.hex --address 00:1A:7D|2|usage-error 2 None None -"
    "unknown option||check $work/new.hex --no-such-option|2|usage-error 2 None None -"
    "bad value||upgrade $work/new.hex --reconnect-timeout soon|2|usage-error 2 None None -"
)
for case in "${cases[@]}"; do
    IFS='|' read -r name environment arguments status expected <<<"$case"
    [ "$environment" = "&" ] && environment=""
    # Split into words, never expanded as file names (a Windows path holds a '?').
    set -f
    # shellcheck disable=SC2086
    env $environment "$cli" $arguments --json $([[ $arguments == *--settings* ]] || echo --settings "$settings") \
        >"$work/out" 2>"$work/err"
    rc=$?
    set +f
    [ "$rc" -eq "$status" ] || fail "$name: exit $rc, not $status: $(cat "$work/err")"
    got=$(results "$work/out")
    [ "$got" = "$expected" ] || fail "$name: results:"$'\n'"$got"$'\n'"expected: $expected"
done

# The candidates of an ambiguous selection, as --device takes them.
KESTROVE_EMULATED_DEVICES=$two "$cli" check "$work/new.hex" --json --settings "$settings" >"$work/out" 2>/dev/null
python3 - "$work/out" "$(listed device KESTROVE_EMULATED_DEVICES=$two)" <<'PY' || fail "candidates: $(cat "$work/out")"
import json, sys
record = json.loads(open(sys.argv[1]).read().splitlines()[-1])
assert record["device"] is None and record["status"] == "failed", record
assert [c["address"] for c in record["candidates"]] == ["001A7DDA7113", "001A7DDA7114"], record
assert [c["device"] for c in record["candidates"]] == sys.argv[2].split(), record
PY

# Image bytes past the end of the transfer (type 1: from 0x9000), inside the room the device has: never
# written, so one log line names them and the result record counts them; none for the sample as it is.
python3 - "$work/new.hex" "$work/past.hex" <<'PY' || fail "could not make past.hex"
import sys
lines = open(sys.argv[1]).read().splitlines()
record = [4, 0x91, 0x00, 0, 0xDE, 0xAD, 0xBE, 0xEF]
line = ":" + "".join("%02X" % b for b in record) + "%02X" % (-sum(record) & 0xFF)
last = max(i for i, l in enumerate(lines) if l.startswith(":00000001"))
open(sys.argv[2], "w").write("\n".join(lines[:last] + [line] + lines[last:]) + "\n")
PY
for file in new past; do
    "$cli" upgrade "$work/$file.hex" --json --settings "$settings" >"$work/out" 2>"$work/err" ||
        fail "upgrade of $file.hex: exit status $?: $(cat "$work/err")"
    count=$(grep -c '"line":"[0-9:]*   Not written: 4 bytes of the image, from 0x9000 to 0x9103, lie past the end of the transfer"' "$work/out")
    left=$(grep '"event":"result"' "$work/out" | grep -o '"bytes_left_out":[0-9]*')
    case $file in
        new) [ "$count" -eq 0 ] && [ "$left" = '"bytes_left_out":0' ] || fail "new.hex: bytes left out: $count, $left" ;;
        past) [ "$count" -eq 1 ] && [ "$left" = '"bytes_left_out":4' ] || fail "past.hex: bytes left out: $count, $left" ;;
    esac
done

# devices --json: the settings, each interface, each matching device; with a selection, its answer.
"$cli" devices --json --settings "$settings" >"$work/out" 2>"$work/err" || fail "devices --json exited $?"
"$cli" devices --json --settings "$settings" --device "$node" >"$work/selected" 2>>"$work/err" ||
    fail "devices --json --device $node exited $?"
KESTROVE_EMULATED_DEVICE=none "$cli" devices --json --settings "$settings" --all >"$work/none" 2>>"$work/err"
[ $? -eq 4 ] || fail "devices --json --all without a device: not 4"
KESTROVE_EMULATED_DEVICES=type1-ss0000:battery=217 "$cli" devices --json --settings "$settings" >"$work/battery" 2>>"$work/err"
"$cli" devices --json --settings "$settings" --address zz >"$work/bad-address" 2>>"$work/err"
[ $? -eq 2 ] || fail "devices --json --address zz: not 2"
python3 - "$work/out" "$work/selected" "$work/none" "$work/battery" "$work/bad-address" "$node" <<'PY' || fail "devices --json: $(cat "$work/out" "$work/err")"
import json, sys
def events(path):
    return [json.loads(line) for line in open(path, encoding="utf-8")]
out = events(sys.argv[1])
assert out[0]["event"] == "settings" and out[0]["vendor_id"] == 0x0A5C, out[0]
matching = [e for e in out if e["event"] == "interface" and e["matches"]]
assert len(matching) == 1 and matching[0]["node"] == sys.argv[6], out
devices = [e for e in out if e["event"] == "device"]
assert len(devices) == 1 and devices[0]["address"] == "001A7DDA7113" and devices[0]["version"] == "102 B0000102", devices
selected = events(sys.argv[2])
assert [e["address"] for e in selected if e["event"] == "selected"] == ["001A7DDA7113"], selected
assert selected[-1] == {"event": "selection", "reason": "ok", "exit": 0}, selected[-1]
assert events(sys.argv[3])[-1] == {"event": "selection", "reason": "no-device", "exit": 4}
# The battery as the text gives it (217 of 255: 85%), the byte the device sent beside it.
battery = [e for e in events(sys.argv[4]) if e["event"] == "device"]
assert len(battery) == 1 and battery[0]["battery"] == 85 and battery[0]["battery_raw"] == 217, battery
assert events(sys.argv[5])[-1] == {"event": "selection", "reason": "usage-error", "exit": 2}, events(sys.argv[5])
PY

# inspect --json: one object, loadable or not and why.
inspect() {  # FILE EXIT: the object's reason and load result
    "$cli" inspect --json "$1" >"$work/out" 2>/dev/null
    local rc=$?
    [ "$rc" -eq "$2" ] || fail "inspect --json $1 exited $rc"
    python3 -c 'import json, sys
lines = open(sys.argv[1]).read().splitlines()
assert len(lines) == 1, lines
e = json.loads(lines[0])
print(e["reason"], e["load_result"], e["sha256"] is not None, e["detail"])' "$work/out"
}
[ "$(inspect "$work/new.hex" 0)" = "ok 0 True None" ] || fail "inspect new: $(cat "$work/out")"
[ "$(inspect "$work/missing.hex" 1)" = "file-unreadable 2 False cannot read: No such file or directory" ] ||
    fail "inspect missing: $(cat "$work/out")"
inspect "$work/checksum.hex" 1 | grep -q '^file-invalid 2 True line 3: checksum is ' || fail "inspect checksum: $(cat "$work/out")"

[ "$failures" -eq 0 ] || exit 1
echo "cli_json: all cases pass"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# kestrove-cli --record and replay on the emulated device (the test build kestrove-cli-emulated):
# recorded runs replay to the same output; changed recordings are reported; the recordings kept in
# tests/data/recordings replay with no difference.
# usage: cli_replay.sh KESTROVE_CLI_EMULATED SETTING_INI RECORDINGS_FOLDER KESTROVE_UHID
set -u
cli=$1
settings=$2
kept=$3
uhid=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
untimed() { sed -E -e 's/^([0-9A-F?]{12}  )?[0-2][0-9]:[0-5][0-9]:[0-5][0-9]   /\1/' -e 's/  (upgraded|unconfirmed|failed|refused|ready) +[0-9.]+$/  \1/' \
    -e 's/"line":"[0-2][0-9]:[0-5][0-9]:[0-5][0-9]   /"line":"/' -e 's/"seconds":[0-9.e+-]+/"seconds":/' "$1"; }

"$cli" write-sample "$work/new.hex" >/dev/null || { echo "FAIL: write-sample"; exit 1; }

# ---- record, then replay: name | environment | command line | recorded exit status ----------------
while IFS='|' read -r name env args status; do
    [ -z "$name" ] && continue
    rec="$work/$name.json"
    # shellcheck disable=SC2086
    env $env "$cli" $args --record "$rec" >"$work/recorded.out" 2>"$work/recorded.err"
    rc=$?
    [ "$rc" -eq "$status" ] || fail "$name: recorded run exited $rc: $(tail -3 "$work/recorded.err")"
    grep -q "operations recorded in $rec" "$work/recorded.err" || fail "$name: no recording note"
    "$cli" replay "$rec" >"$work/replayed.out" 2>"$work/replayed.err"
    rc=$?
    [ "$rc" -eq 0 ] || fail "$name: replay exited $rc: $(tail -5 "$work/replayed.err")"
    grep -q "operations replayed with no difference" "$work/replayed.err" || fail "$name: no verdict"
    diff <(untimed "$work/recorded.out") <(untimed "$work/replayed.out") >/dev/null ||
        fail "$name: the replay printed another output"
    cp "$work/recorded.out" "$work/recorded-$name.out"
done <<CASES
upgrade||upgrade $work/new.hex --settings $settings|0
devices||devices --settings $settings|0
power cut|KESTROVE_EMULATED_FAULT=100|upgrade $work/new.hex --settings $settings|1
no device|KESTROVE_EMULATED_DEVICE=none|upgrade $work/new.hex --settings $settings|4
check||check $work/new.hex --settings $settings|0
json||upgrade $work/new.hex --json --settings $settings|0
quiet||upgrade $work/new.hex -q --settings $settings|0
quiet check||check $work/new.hex --quiet --json --settings $settings|0
CASES

# The recording says what it holds.
rec="$work/upgrade.json"
for field in '"formatVersion": 1' '"program": "kestrove-cli"' '"programVersion": ' '"name":"new.hex"' \
    '"vendorId":2652' '"arguments": \["upgrade",'; do
    grep -q -E "$field" "$rec" || fail "the recording has no $field"
done
grep -q -- "--record" "$rec" && fail "the recording keeps its own --record option"

# ---- a changed recording: one request byte, one answer byte -----------------------------------------
# The 101st write: its sixth byte changed. The replay names that operation.
python3 - "$rec" "$work" <<'PY' || fail "could not change the recording"
import json, sys
rec, work = sys.argv[1], sys.argv[2]
d = json.load(open(rec))
ops = d["operations"]
writes = [i for i, o in enumerate(ops) if o["op"] == "write"]
i = writes[100]
data = bytearray.fromhex(ops[i]["data"]); data[5] ^= 1; ops[i]["data"] = data.hex()
json.dump(d, open(work + "/request.json", "w"))
open(work + "/request.index", "w").write(str(i))
d = json.load(open(rec))
ops = d["operations"]
# The device's version answer (command 0x25): its low byte changed.
i = [i for i, o in enumerate(ops) if o["op"] == "read" and o["data"][2:4] == "25"][0]
data = bytearray.fromhex(ops[i]["data"]); data[2] ^= 1; ops[i]["data"] = data.hex()
json.dump(d, open(work + "/answer.json", "w"))
PY
"$cli" replay "$work/request.json" >/dev/null 2>"$work/err"
rc=$?
[ "$rc" -eq 1 ] || fail "changed request: exit status $rc"
grep -q "^replay: first difference at operation $(cat "$work/request.index") " "$work/err" ||
    fail "changed request: $(head -3 "$work/err")"
grep -q "^  recorded: write .*: b2 27 " "$work/err" || fail "changed request: recorded bytes not shown"
grep -q "^  asked:    write .*: b2 27 " "$work/err" || fail "changed request: asked bytes not shown"
"$cli" replay "$work/answer.json" >/dev/null 2>"$work/err"
rc=$?
[ "$rc" -eq 1 ] || fail "changed answer: exit status $rc"
grep -q "^replay: the output differs at line" "$work/err" || fail "changed answer: $(head -3 "$work/err")"

# ---- what replay refuses -----------------------------------------------------------------------------
echo '{"format": "something"}' >"$work/other.json"
"$cli" replay "$work/other.json" >/dev/null 2>"$work/err"
[ $? -eq 2 ] || fail "a file that is not a recording: not a usage error"
"$cli" replay "$work/missing.json" >/dev/null 2>&1
[ $? -eq 2 ] || fail "a missing recording: not a usage error"
"$cli" replay "$rec" --list >"$work/list" 2>&1 || fail "--list failed"
grep -q -E '^ +[0-9]+  t[0-9]+ .* write handle [0-9]+, 42 bytes, limit 2000 ms: b2 ' "$work/list" || fail "--list shows no write"

# ---- a replay touches nothing but the recording ------------------------------------------------------
# Recordings whose command lines were changed to write files, to reach other devices or to run other
# commands: nothing is written, the devices of the environment are never used, the rest is refused.
echo keep >"$work/victim"
mkdir "$work/rules" "$work/elsewhere"
python3 - "$work/upgrade.json" "$work" <<'PY' || fail "could not change the recording"
import json, sys
rec, work = sys.argv[1], sys.argv[2]
def variant(name, arguments):
    d = json.load(open(rec))
    d["arguments"] = arguments
    json.dump(d, open(work + "/" + name + ".json", "w"))
upgrade = json.load(open(rec))["arguments"]
variant("planting", upgrade + ["--record", work + "/planted.json", "--log", work + "/planted.log",
                              "--log=" + work + "/planted2.log", "--all"])
variant("inspect", ["inspect", work + "/new.hex", "--image", work + "/victim"])
variant("install", ["udev-rule", "--install"])
variant("watch", ["watch"])
variant("unknown", upgrade + ["--frobnicate"])
variant("second-file", upgrade + ["other.hex"])
PY
many="type1-ss0000,type1-ss0000,type1-ss0000"
KESTROVE_EMULATED_DEVICES=$many KESTROVE_EMULATED_FAULT=3 "$cli" replay "$work/planting.json" >/dev/null 2>"$work/err"
rc=$?
[ "$rc" -eq 0 ] || fail "planted options: replay exited $rc: $(tail -5 "$work/err")"
for f in planted.json planted.log planted2.log; do [ -e "$work/$f" ] && fail "planted options: $f was written"; done
[ "$(grep -c '^replay: left out of the recorded command: --\(record\|log\)' "$work/err")" -eq 3 ] ||
    fail "planted options: the left-out options are not named: $(head -5 "$work/err")"
for name in inspect install watch unknown second-file; do
    KESTROVE_EMULATED_UDEV_RULES="$work/rules" "$cli" replay "$work/$name.json" >/dev/null 2>"$work/err"
    rc=$?
    [ "$rc" -eq 2 ] || fail "$name: replay exited $rc"
    grep -q "^kestrove-cli replay: $work/$name.json: " "$work/err" || fail "$name: no reason: $(head -3 "$work/err")"
done
[ "$(cat "$work/victim")" = keep ] || fail "inspect --image: the file was overwritten"
[ -z "$(ls -A "$work/rules")" ] || fail "udev-rule --install: a rule was written"
# Devices of the environment do not matter: a recorded --all replays the one recorded device.
"$cli" upgrade "$work/new.hex" --all --settings "$settings" --record "$work/all.json" >/dev/null 2>&1 ||
    fail "upgrade --all could not be recorded"
KESTROVE_EMULATED_DEVICES=$many "$cli" replay "$work/all.json" >/dev/null 2>"$work/err" ||
    fail "--all with other devices around: $(tail -5 "$work/err")"
# The firmware file is the one given or the one beside the recording, never the recorded path.
cp "$work/upgrade.json" "$work/elsewhere/"
"$cli" replay "$work/elsewhere/upgrade.json" >/dev/null 2>"$work/err"
[ $? -eq 2 ] || fail "no firmware beside the recording: not a usage error"
grep -q "give it with --hex FILE" "$work/err" || fail "no firmware beside the recording: $(head -3 "$work/err")"

# ---- the firmware's digest: kept in the recording, checked by the replay ------------------------------
digest=$(sha256sum "$work/new.hex" | cut -d' ' -f1)
grep -q "\"sha256\":\"$digest\"" "$work/upgrade.json" || fail "the recording keeps no SHA-256 of the firmware"
grep -q -F "give it with --hex FILE (SHA-256 $digest)" "$work/err" ||
    fail "no firmware beside the recording: the digest to look for is not named: $(head -3 "$work/err")"
# Another file of the recorded name beside the recording, or given with --hex: refused, both digests named.
"$cli" write-sample --device-id 1111 "$work/elsewhere/new.hex" >/dev/null || fail "write-sample"
other=$(sha256sum "$work/elsewhere/new.hex" | cut -d' ' -f1)
for hex in "" "--hex $work/elsewhere/new.hex"; do
    # shellcheck disable=SC2086
    "$cli" replay "$work/elsewhere/upgrade.json" $hex >"$work/out" 2>"$work/err"
    rc=$?
    [ "$rc" -eq 2 ] || fail "another firmware file ($hex): exit $rc"
    grep -q "is not the recorded firmware file: its SHA-256 differs" "$work/err" &&
        grep -q -x "  recorded $digest" "$work/err" && grep -q -x "  this     $other" "$work/err" ||
        fail "another firmware file ($hex): $(cat "$work/err")"
    [ -s "$work/out" ] && fail "another firmware file ($hex): the command ran"
done
# The recorded file beside the recording: found by its name, and replayed.
cp "$work/new.hex" "$work/elsewhere/new.hex"
"$cli" replay "$work/elsewhere/upgrade.json" >/dev/null 2>"$work/err" ||
    fail "the recorded firmware beside the recording: $(tail -3 "$work/err")"
# --show: the recorded command line, settings, firmware and output, without replaying.
"$cli" replay "$work/upgrade.json" --show >"$work/show" 2>"$work/err" || fail "--show exited $?"
grep -q -x -F "command: kestrove-cli upgrade $work/new.hex --settings $settings" "$work/show" ||
    fail "--show: no command line: $(head -5 "$work/show")"
grep -q -F "settings: $settings: vendor 0x0a5c product 0x4502" "$work/show" || fail "--show: no settings"
grep -q -x -F "firmware: new.hex, $(stat -c %s "$work/new.hex") bytes, SHA-256 $digest" "$work/show" ||
    fail "--show: no firmware: $(grep firmware "$work/show")"
grep -q -x "exit status: 0" "$work/show" || fail "--show: no exit status"
sed -n '/^output:$/,$p' "$work/show" | tail -n +2 >"$work/shown"
diff <(untimed "$work/shown") <(untimed "$work/recorded-upgrade.out") >/dev/null ||
    fail "--show: the output is not the recorded one"
[ -s "$work/err" ] && fail "--show: something on standard error: $(cat "$work/err")"

# ---- the firmware file a recording names is never a device, a FIFO or a path out of its folder ----------
# A FIFO under the recorded name beside the recording: a writer waits for it to be opened, which the replay
# never does; a name that leads elsewhere refuses the recording.
mkdir "$work/fifo"
cp "$work/upgrade.json" "$work/fifo/r.json"
mkfifo "$work/fifo/new.hex"
( exec 3>"$work/fifo/new.hex"; echo opened >"$work/fifo/flag" ) &
writer=$!
"$cli" replay "$work/fifo/r.json" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 2 ] || fail "a FIFO under the recorded firmware name: exit status $rc, expected 2: $(tail -2 "$work/err")"
[ -e "$work/fifo/flag" ] && fail "the replay opened the FIFO under the recorded firmware name"
exec 4<"$work/fifo/new.hex"  # lets the writer go
wait "$writer"
exec 4<&-
python3 - "$work/upgrade.json" "$work/fifo/elsewhere.json" <<'PY' || fail "could not change the recording"
import json, sys
d = json.load(open(sys.argv[1]))
d["firmware"]["name"] = "../new.hex"
json.dump(d, open(sys.argv[2], "w"))
PY
"$cli" replay "$work/fifo/elsewhere.json" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 2 ] || fail "a recorded firmware name out of the folder: exit status $rc, expected 2: $(tail -2 "$work/err")"
grep -q 'firmware: not a file name' "$work/err" || fail "a recorded firmware name out of the folder: $(cat "$work/err")"

# ---- a recording that holds an operation the program never asks for ends at once --------------------
# Four devices; one operation put first, on a thread no run plays or on a device run's thread. Every later
# operation would wait for it; the replay says it is the first difference instead (timeout: a guard only).
KESTROVE_EMULATED_DEVICES=type1-ss0000,type1-ss1000,type1-ss0000,type1-ss1000 "$cli" upgrade "$work/new.hex" \
    --settings "$settings" --all --record "$work/four.json" >/dev/null 2>"$work/err" ||
    fail "four devices: the recorded run failed: $(tail -3 "$work/err")"
for thread in 9 3; do
    python3 - "$work/four.json" "$work/four-$thread.json" "$thread" <<'PY' || fail "could not change the recording"
import json, sys
d = json.load(open(sys.argv[1]))
d["operations"].insert(0, {"op": "sleep", "thread": int(sys.argv[3]), "atUs": 0, "tookUs": 0, "ms": 7})
json.dump(d, open(sys.argv[2], "w"))
PY
    timeout 120 "$cli" replay "$work/four-$thread.json" --hex "$work/new.hex" >/dev/null 2>"$work/err"
    rc=$?
    [ "$rc" -eq 1 ] || fail "an operation never asked for (thread $thread): exit status $rc: $(tail -3 "$work/err")"
    grep -q "^replay: first difference at operation 0 (thread $thread)$" "$work/err" &&
        grep -q "^  recorded: sleep 7 ms$" "$work/err" ||
        fail "an operation never asked for (thread $thread): not the first difference: $(head -8 "$work/err")"
done

# ---- the kept recordings: every change to what goes over the wire shows here ----------------------
# emulated-*: the demo's device and its sample file; kernel-*: kestrove-uhid in the VM test, upgraded
# to version 101 of its default layout.
"$uhid" --write-hex "$work/kernel.hex" --layout type0-ss0000 --version 101 >/dev/null ||
    fail "kestrove-uhid --write-hex failed"
for rec in "$kept"/*.json; do
    name=$(basename "$rec")
    hex="$work/new.hex"
    case "$name" in kernel-*) hex="$work/kernel.hex" ;; esac
    "$cli" replay "$rec" --hex "$hex" >"$work/out" 2>"$work/err" ||
        fail "kept recording $name: $(tail -6 "$work/err")"
done

if [ "$failures" -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "kestrove-cli record and replay: all cases passed"

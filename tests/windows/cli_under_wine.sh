#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# kestrove-cli.exe and kestrove-cli-emulated.exe under Wine as a Windows user runs them:
# - the real program: its version, no udev-rule command, setting.ini read from its own folder, and
#   devices listing Wine's own HID interfaces (text and JSON);
# - on the emulated device: an upgrade from a firmware file in a folder with non-ASCII characters given as
#   a Windows path, with --log and --record, the same file's inspect digest, a missing file, and the
#   recording replayed, and the upgrades kept from the Linux program replayed too.
# usage: cli_under_wine.sh KESTROVE_CLI_EXE KESTROVE_CLI_EMULATED_EXE VERSION RECORDINGS_FOLDER
#   (WINEPREFIX and the rest of Wine's setting from the caller)
set -u
cli=$1 emulated=$2 version=$3 recordings=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Runs a program under Wine; its standard output and error without carriage returns in out and err.
run() {
    wine "$@" >"$work/out.crlf" 2>"$work/err.crlf"
    status=$?
    tr -d '\r' <"$work/out.crlf" >"$work/out"
    tr -d '\r' <"$work/err.crlf" >"$work/err"
    return 0
}
expect_status() { [ "$status" -eq "$1" ] || fail "$2: exit status $status, not $1: $(head -c 600 "$work/err")"; }
has_line() { grep -q -E -- "$2" "$work/$1" || fail "$3: no line /$2/ in $1: $(head -c 600 "$work/$1")"; }

# The real program.
run "$cli" --version
expect_status 0 "--version"
[ "$(cat "$work/out")" = "kestrove-cli $version" ] || fail "--version: $(cat "$work/out")"
run "$cli" --help
grep -q udev-rule "$work/out" && fail "--help offers udev-rule, a Linux command"
run "$cli" udev-rule
expect_status 2 "udev-rule"

run "$cli" devices
expect_status 0 "devices"
has_line out '^[A-Z]:\\.*\\setting\.ini: vendor 0x0a5c product 0x4502 usage page 0x0001 usage 0x0003$' \
    "devices reads setting.ini beside the program"
has_line out '^"\\\\\?\\hid#vid_845e&pid_000[12]#.*"$' "devices lists Wine's HID interfaces, in cmd's quotes"
has_line out '^    vendor 0x845e product 0x0001  usage page 0x0001 usage 0x0002  input [0-9]+ output [0-9]+  no match' \
    "devices describes an interface"
run "$cli" devices --json
expect_status 0 "devices --json"
python3 - "$work/out" <<'PY' || fail "devices --json: $(head -c 600 "$work/out")"
import json, sys
events = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
interfaces = [e for e in events if e["event"] == "interface"]
assert any(e["vendor_id"] == 0x845E for e in interfaces), "no Wine interface"
assert all(e["device"].startswith("\\\\?\\") and e["node"] == e["device"] for e in interfaces), "nodes"
assert events[0]["event"] == "settings" and events[0]["file"].endswith("\\setting.ini"), "settings"
PY

# The emulated device, with a firmware file in a folder whose name is not ASCII.
folder="$work/Fírmwäre ü 新"
mkdir -p "$folder"
win_folder=$(winepath -w "$folder" 2>/dev/null | tr -d '\r')
[ -n "$win_folder" ] || { echo "FAIL: winepath"; exit 1; }
run "$emulated" write-sample "$win_folder\\new.hex"
expect_status 0 "write-sample into $win_folder"
[ -s "$folder/new.hex" ] || fail "write-sample wrote no $folder/new.hex"
digest=$(sha256sum "$folder/new.hex" | cut -d' ' -f1)

run "$emulated" inspect "$win_folder\\new.hex"
expect_status 0 "inspect"
has_line out "^SHA-256: $digest\$" "inspect gives the file's digest"

run "$emulated" upgrade "$win_folder\\new.hex" --log "$win_folder\\run.log" --record "$win_folder\\run.json"
expect_status 0 "upgrade"
has_line out '^001A7DDA7113  [0-2][0-9]:[0-5][0-9]:[0-5][0-9]   Update Completed!$' "upgrade"
# The path column goes where a Windows path does not fit.
has_line out '^001A7DDA7113  (.*  )?102 B0000102  110 B0000110  upgraded ' "the final table"
[ -s "$folder/run.log" ] || fail "no log file"
grep -q 'Update Completed!' "$folder/run.log" || fail "the log file lacks the end"
[ -s "$folder/run.json" ] || fail "no recording"

run "$emulated" replay "$win_folder\\run.json"
expect_status 0 "replay"
has_line out 'Update Completed!' "the replay"

# The upgrades kept from the Linux program replay here too: a recording brings its own paths. (A kept
# devices run does not: its text quotes paths as a POSIX shell does, and cmd.exe takes double quotes.)
for rec in "$recordings"/emulated-upgrade*.json; do
    run "$emulated" replay "$(winepath -w "$rec" 2>/dev/null | tr -d '\r')" --hex "$win_folder\\new.hex"
    expect_status 0 "replay of the kept $(basename "$rec")"
done

run "$emulated" upgrade "$win_folder\\missing.hex"
expect_status 5 "a missing file"
has_line err 'missing\.hex: cannot read: ' "a missing file's reason"

# A path that devices prints, pasted into a batch file, selects its device: cmd.exe splits on &, which
# every HID path holds, unless the path is in double quotes.
export KESTROVE_EMULATED_DEVICES=type1-ss0000,type0-ss0100:address=001A7DDA7114
run "$emulated" devices
expect_status 0 "devices of two emulated devices"
pasted=$(grep '^"' "$work/out" | tail -n 1)  # the second device's command collection
[[ $pasted == *'&'* ]] || fail "devices printed no second path with an &: $(head -c 600 "$work/out")"
win_emulated=$(winepath -w "$emulated" 2>/dev/null | tr -d '\r')
printf '@echo off\r\n"%s" devices --device %s --json\r\nexit /b %%errorlevel%%\r\n' "$win_emulated" "$pasted" \
    >"$folder/select.bat"
run cmd /c "$win_folder\\select.bat"
expect_status 0 "a pasted path in a batch file"
has_line out '^\{"event":"selected",.*"address":"001A7DDA7114"' "the pasted path selects the second device"
unset KESTROVE_EMULATED_DEVICES

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "kestrove-cli.exe under Wine: version, devices, and an upgrade from a non-ASCII folder"

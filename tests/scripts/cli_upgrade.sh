#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# kestrove-cli upgrade and check end to end on emulated devices (the test build kestrove-cli-emulated):
# a full upgrade exits 0 with the program's lines; each exit status of the table has a case.
# usage: cli_upgrade.sh KESTROVE_CLI_EMULATED SETTING_INI
set -u
cli=$1
settings=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
T='[0-2][0-9]:[0-5][0-9]:[0-5][0-9]   '  # the log's time prefix
A='001A7DDA7113  '                        # the demo device's address in front of each line

"$cli" write-sample "$work/new.hex" >/dev/null || { echo "FAIL: write-sample"; exit 1; }
"$cli" write-sample --device-id 1111 "$work/other-device.hex" >/dev/null || { echo "FAIL: write-sample"; exit 1; }
"$cli" write-sample --layout type0-ss0000 "$work/type0.hex" >/dev/null || { echo "FAIL: write-sample"; exit 1; }

# ---- the upgrade that works -------------------------------------------------------------------
"$cli" upgrade "$work/new.hex" --settings "$settings" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 0 ] || fail "upgrade exited $rc: $(cat "$work/err")"
expect_in_order() {  # FILE REGEX...: each regex matches a line after the line the previous one matched
    local file=$1; shift
    local from=1 n
    for re in "$@"; do
        n=$(tail -n +"$from" "$file" | grep -n -E -m1 -- "$re" | cut -d: -f1)
        if [ -z "$n" ]; then fail "no line /$re/ (after line $((from - 1))) in $file"; return; fi
        from=$((from + n))
    done
}
expect_in_order "$work/out" \
    "^${A}${T}Connecting to device$" \
    "^${A}${T}  > Version: 102 B0000102$" \
    "^${A}${T}Downloading data to device - Successful!$" \
    "^${A}${T}Verifying data - Successful!$" \
    "^${A}${T}Updating data - Successful!$" \
    "^${A}${T}Update Completed!$" \
    "^${A}-- Current Ver: 110 B0000110   Former Ver: 102 B0000102$" \
    "^${A} Version: 110 B0000110$" \
    '^address +path +former +version +result +seconds$' \
    '^001A7DDA7113  /dev/hidraw[0-9]+  102 B0000102  110 B0000110  upgraded +[0-9.]+$'
grep -q $'\e' "$work/out" && fail "escape sequences in the output of a pipe"
[ -s "$work/err" ] && fail "unexpected error output: $(cat "$work/err")"
# Within each step the progress only goes up (the worker starts its count again inside step 2).
awk '/  -- Step / { step = $0; last = -1 } /  -- progress [0-9]+%$/ { p = $NF + 0
    if (p <= last) { print step ": " p "% after " last "%"; bad = 1 } last = p } END { exit bad }' "$work/out" ||
    fail "progress went back within a step"
grep -q '  -- progress ' "$work/out" || fail "no progress lines in a pipe"
awk 'length($0) > 80 && /^address|upgraded/ { found = 1 } END { exit !found }' "$work/out" &&
    fail "the table is wider than 80 columns: $(tail -2 "$work/out")"

# ---- a device that takes 8 s to reboot: one line says how long the wait may last, no failure lines ----
KESTROVE_EMULATED_DEVICES=type1-ss0000:away=8000 "$cli" upgrade "$work/new.hex" --settings "$settings" \
    --reconnect-timeout 20 >"$work/out" 2>&1
rc=$?
[ "$rc" -eq 0 ] || fail "a slow reboot exited $rc: $(tail -3 "$work/out")"
expect_in_order "$work/out" "^${A}${T}Update Completed!$" \
    "^${A}${T}Waiting up to 20 s for the device to come back from its reboot\\.$" \
    "^${A}-- Current Ver: 110 B0000110   Former Ver: 102 B0000102$"
[ "$(grep -c 'Waiting up to' "$work/out")" -eq 1 ] || fail "the wait is not said once: $(grep 'Waiting' "$work/out")"
grep -q 'Get Device Information Failed!' "$work/out" && fail "failure lines during the expected wait"

# ---- --quiet: the results alone; a device that did not end 0 has its last lines on standard error ----
"$cli" upgrade "$work/new.hex" --settings "$settings" -q >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 0 ] || fail "upgrade -q exited $rc: $(cat "$work/err")"
[ "$(grep -c . "$work/out")" -eq 2 ] || fail "upgrade -q printed more than the table: $(cat "$work/out")"
grep -q -E '^001A7DDA7113  .*  upgraded +[0-9.]+$' "$work/out" || fail "upgrade -q: no result row in $(cat "$work/out")"
[ -s "$work/err" ] && fail "upgrade -q: error output for a run that ended 0: $(cat "$work/err")"
KESTROVE_EMULATED_FAULT=100 "$cli" upgrade "$work/new.hex" --settings "$settings" --quiet >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 1 ] || fail "upgrade --quiet with a power cut exited $rc"
[ "$(grep -c . "$work/out")" -eq 2 ] || fail "upgrade --quiet printed more than the table: $(cat "$work/out")"
[ "$(wc -l <"$work/err")" -eq 3 ] || fail "a failed run's last three lines are not on standard error: $(cat "$work/err")"
grep -q -E "^${A}${T}Error - " "$work/err" || fail "the failure's line is not on standard error: $(cat "$work/err")"
"$cli" check "$work/new.hex" --settings "$settings" -q --json >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 0 ] || fail "check -q --json exited $rc"
[ "$(wc -l <"$work/out")" -eq 1 ] && grep -q '"event":"result"' "$work/out" && grep -q '"status":"ready"' "$work/out" ||
    fail "check -q --json printed more or other than its result: $(cat "$work/out")"

# ---- the file that was meant: --sha256 and FILE.hex.sha256 -----------------------------------------
actual=$(sha256sum "$work/new.hex" | cut -d' ' -f1)
wrong=$(printf '%064d' 0)
"$cli" upgrade "$work/new.hex" --settings "$settings" --no-wait --sha256 "${actual^^}" >"$work/out" 2>&1
rc=$?
[ "$rc" -eq 3 ] || [ "$rc" -eq 0 ] || fail "the right --sha256 exited $rc: $(tail -3 "$work/out")"
cp "$work/new.hex" "$work/summed.hex"
(cd "$work" && sha256sum summed.hex >summed.hex.sha256)
"$cli" check "$work/summed.hex" --settings "$settings" >"$work/out" 2>&1
rc=$?
[ "$rc" -eq 0 ] || fail "a matching FILE.hex.sha256 exited $rc: $(tail -3 "$work/out")"
echo "$wrong  summed.hex" >"$work/summed.hex.sha256"
"$cli" check "$work/summed.hex" --settings "$settings" --no-checksum-file >"$work/out" 2>&1
rc=$?
[ "$rc" -eq 0 ] || fail "--no-checksum-file exited $rc: $(tail -3 "$work/out")"
# Refused before the program looks for a device: nothing on standard output, the two digests named.
for args in "upgrade $work/new.hex --sha256 $wrong" "upgrade $work/summed.hex" "check $work/summed.hex" \
    "upgrade $work/summed.hex --sha256 $actual"; do
    # shellcheck disable=SC2086
    "$cli" $args --settings "$settings" >"$work/out" 2>"$work/err"
    rc=$?
    [ "$rc" -eq 5 ] || fail "$args: a digest that differs exited $rc"
    grep -q -x -- "  expected $wrong" "$work/err" || fail "$args: no expected digest in: $(cat "$work/err")"
    grep -q -x -E -- "  actual   $actual" "$work/err" || fail "$args: no actual digest in: $(cat "$work/err")"
    [ -s "$work/out" ] && fail "$args: output before the refusal: $(head -3 "$work/out")"
done
echo "not a digest" >"$work/summed.hex.sha256"
"$cli" upgrade "$work/summed.hex" --settings "$settings" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 5 ] || fail "an unreadable FILE.hex.sha256 exited $rc"
grep -q "summed.hex.sha256: not a sha256sum line" "$work/err" || fail "unreadable FILE.hex.sha256: $(cat "$work/err")"
"$cli" upgrade "$work/new.hex" --settings "$settings" --sha256 1234 >"$work/out" 2>&1
[ $? -eq 2 ] || fail "--sha256 that is no digest: not a usage error"
# A file given through a symbolic link: the checksum file beside the link and the one beside its target
# both count, and must agree. A line for a file of the same name elsewhere is not a line for this one.
mkdir -p "$work/release" "$work/station"
cp "$work/new.hex" "$work/release/fw-1.1.hex"
ln -s "$work/release/fw-1.1.hex" "$work/station/fw.hex"
while IFS='|' read -r name beside_link beside_target status line; do
    rm -f "$work/station/fw.hex.sha256" "$work/release/fw-1.1.hex.sha256"
    [ -n "$beside_link" ] && printf '%b\n' "$beside_link" >"$work/station/fw.hex.sha256"
    [ -n "$beside_target" ] && printf '%b\n' "$beside_target" >"$work/release/fw-1.1.hex.sha256"
    "$cli" check "$work/station/fw.hex" --settings "$settings" >"$work/out" 2>"$work/err"
    rc=$?
    [ "$rc" -eq "$status" ] || fail "checksum files, $name: exit status $rc, expected $status: $(cat "$work/err")"
    [ -z "$line" ] || grep -q -F -- "$line" "$work/err" || fail "checksum files, $name: no '$line' in: $(cat "$work/err")"
done <<CASES
beside the target only, right||$actual  fw-1.1.hex|0|
beside the target only, wrong||$wrong  fw-1.1.hex|5|differs from $work/release/fw-1.1.hex.sha256
both, agreeing|$actual  fw.hex|$actual  fw-1.1.hex|0|
both, disagreeing|$actual  fw.hex|$wrong  fw-1.1.hex|5|give different digests for $work/station/fw.hex
beside the link, the target's path|$actual  $work/release/fw-1.1.hex||0|
beside the link, another folder's file|$actual  /else/where/fw.hex||5|no digest for fw.hex in it
two lines for the name that differ|$actual  fw.hex\n$wrong  fw.hex||5|two different digests for fw.hex
CASES
# The checksum file beside the link's target is read too: --log and --record never write over it.
printf '%s  fw-1.1.hex\n' "$actual" >"$work/release/fw-1.1.hex.sha256"
for option in --log --record; do
    "$cli" check "$work/station/fw.hex" --settings "$settings" "$option" "$work/release/fw-1.1.hex.sha256" \
        >"$work/out" 2>"$work/err"
    rc=$?
    [ "$rc" -eq 2 ] || fail "$option onto the checksum file beside the link's target: exit status $rc, expected 2"
    grep -q "cannot be written: a file this command reads" "$work/err" || fail "$option onto it: $(cat "$work/err")"
    [ "$(cat "$work/release/fw-1.1.hex.sha256")" = "$actual  fw-1.1.hex" ] || fail "$option wrote over the checksum file"
done

# ---- the exit status table: name | environment | command and arguments | status | a line of the output
while IFS='|' read -r name env args status line; do
    [ -z "$name" ] && continue
    # shellcheck disable=SC2086
    env $env "$cli" $args >"$work/out" 2>&1
    rc=$?
    [ "$rc" -eq "$status" ] || fail "$name: exit status $rc, expected $status: $(tail -3 "$work/out")"
    grep -q -E -- "$line" "$work/out" || fail "$name: no line /$line/ in: $(tail -5 "$work/out")"
done <<CASES
upgraded and confirmed||upgrade $work/new.hex --settings $settings|0|upgraded
check passes, nothing written||check $work/new.hex --settings $settings|0|^${A}${T}Check completed: the upgrade can start.$
power cut during the download|KESTROVE_EMULATED_FAULT=100|upgrade $work/new.hex --settings $settings|1|^${A}${T}Error - 
settings missing||upgrade $work/new.hex --settings $work/none.ini|2|Setting.ini
no file given||upgrade --settings $settings|2|FILE\\.hex is required
unknown option||upgrade $work/new.hex --bogus|2|not expected: --bogus
not an address||upgrade $work/new.hex --settings $settings --address 00:1A:7D|2|not a Bluetooth address
log file cannot be written||upgrade $work/new.hex --settings $settings --log $work/no/such.log|2|--log .*/no/such.log cannot be written: the folder
--no-wait does not confirm||upgrade $work/new.hex --settings $settings --no-wait|3|^${A}${T}Update Completed!$
device does not come back|KESTROVE_EMULATED_DEVICES=type1-ss0000:away=600000|upgrade $work/new.hex --settings $settings|3|unconfirmed
back after BlueZ's 30 s|KESTROVE_EMULATED_DEVICES=type1-ss0000:away=35000|upgrade $work/new.hex --settings $settings|0|upgraded
back too late for the limit|KESTROVE_EMULATED_DEVICES=type1-ss0000:away=35000|upgrade $work/new.hex --settings $settings --reconnect-timeout 30|3|^${A}${T}The device did not come back within 30 s\\.$
no device|KESTROVE_EMULATED_DEVICE=none|upgrade $work/new.hex --settings $settings|4|no matching device
two devices, no selection|KESTROVE_EMULATED_DEVICES=type1-ss0000,type1-ss1000|upgrade $work/new.hex --settings $settings|4|choose with --device PATH or --address BDADDR
unknown address|KESTROVE_EMULATED_DEVICES=type1-ss0000,type1-ss1000|upgrade $work/new.hex --settings $settings --address 001A7DDA7199|4|no matching device with the address 001A7DDA7199
file for another device||upgrade $work/other-device.hex --settings $settings|5|^${A}${T}The \*\.hex file is not suitable for this deivce\(01\)!$
missing file||upgrade $work/missing.hex --settings $settings|5|^Unable to open hex file!$
path too short||upgrade ab --settings $settings|5|^Please select a hex file first!$
file for another NVM type||check $work/type0.hex --settings $settings|5|refused
low battery|KESTROVE_EMULATED_DEVICES=type1-ss0000:battery=40|upgrade $work/new.hex --settings $settings|6|^${A}${T}Upgrading has been canceled for low battery! $
low battery, check|KESTROVE_EMULATED_DEVICES=type1-ss0000:battery=40|check $work/new.hex --settings $settings|6|refused
devices gate: the device answers|KESTROVE_EMULATED_DEVICES=type1-ss0000,type1-ss1000|devices --settings $settings --address 001A7DDA7114|0|^  001A7DDA7114  /dev/hidraw[0-9]+  '/dev/hidraw[0-9]+#HID#vid_0a5c&pid_4502&col02'$
devices gate: every device|KESTROVE_EMULATED_DEVICES=type1-ss0000,type1-ss1000|devices --settings $settings --all|0|^  001A7DDA7113  /dev/hidraw[0-9]+  '/dev/hidraw[0-9]+#HID#vid_0a5c&pid_4502&col02'$
devices gate: no such address|KESTROVE_EMULATED_DEVICES=type1-ss0000,type1-ss1000|devices --settings $settings --address 001A7DDA7199|4|no matching device with the address 001A7DDA7199
devices gate: the device does not answer|KESTROVE_EMULATED_DEVICES=type1-ss0000:fault=1|devices --settings $settings --all|4|among the devices that answer, no matching device
devices without a selection lists|KESTROVE_EMULATED_DEVICE=none|devices --settings $settings|0|0 matching
device in use by another program|KESTROVE_EMULATED_DEVICES=type1-ss0000:open=EBUSY|upgrade $work/new.hex --settings $settings|1|^\? +${T}The device is in use by another Kestrove program!$
device in use, the reason on standard error|KESTROVE_EMULATED_DEVICES=type1-ss0000:open=EBUSY|check $work/new.hex --settings $settings|1|is in use by another Kestrove program \(the window or another kestrove-cli\); end it first$
device in use, the others go on|KESTROVE_EMULATED_DEVICES=type1-ss0000,type1-ss1000:open=EBUSY|upgrade $work/new.hex --settings $settings --all|1|^${A}${T}Update Completed!$
device in use, named in the list|KESTROVE_EMULATED_DEVICES=type1-ss0000,type1-ss1000:open=EBUSY|upgrade $work/new.hex --settings $settings|4|col02'  \(cannot be opened: in use by another Kestrove program\)$
no permission to open the device|KESTROVE_EMULATED_DEVICES=type1-ss0000:open=EACCES|upgrade $work/new.hex --settings $settings|1|^\? +${T}The device cannot be opened for reading and writing: permission denied$
CASES

# ---- a file cut short or damaged is refused before anything is written to the device ----
lines=$(wc -l <"$work/new.hex")
head -n -1 "$work/new.hex" >"$work/cut.hex"
# Two files joined (a common merge of a boot part and an application), the second cut short.
{ cat "$work/new.hex"; head -n $((lines / 2)) "$work/new.hex"; } >"$work/joined-cut.hex"
# A hole of NUL bytes in the middle of line 5, as a crash or a preallocated download leaves.
{ head -n 4 "$work/new.hex"; printf ':1001'; head -c 300 /dev/zero; echo; tail -n +6 "$work/new.hex"; } \
    >"$work/nul-hole.hex"
# A record cut inside its line at the end.
{ head -n 3 "$work/new.hex"; sed -n 4p "$work/new.hex" | cut -c1-20; } >"$work/cut-inside.hex"
printf '<html><body>404 Not Found</body></html>\n' >"$work/page.hex"
while IFS='|' read -r file reason; do
    line="$work/$file: $reason"
    for command in upgrade check; do
        "$cli" "$command" "$work/$file" --settings "$settings" >"$work/out" 2>&1
        rc=$?
        [ "$rc" -eq 5 ] || fail "$command of $file: exit status $rc, expected 5: $(tail -3 "$work/out")"
        expect_in_order "$work/out" "^${A}${T}Error"$'\xef\xbc\x81'"Reading hex file failed!$" "^${A}${T}${line}$" \
            '^001A7DDA7113  .*  refused +[0-9.]+$'
        grep -E -q "Downloading|Check completed|Update Completed" "$work/out" && fail "$command went on with $file"
    done
    "$cli" inspect "$work/$file" >"$work/out" 2>&1
    rc=$?
    [ "$rc" -eq 1 ] || fail "inspect of $file: exit status $rc, expected 1"
    expect_in_order "$work/out" '^Load result: 2$' "^${line}$"
done <<CASES
cut.hex|line $((lines - 1)): no end-of-file record: the file is cut short
joined-cut.hex|line $((lines + lines / 2)): the last record is not an end-of-file record: the file is cut short
nul-hole.hex|line 5: NUL byte at column 6: the file is damaged
cut-inside.hex|line 4: record too short: 11 hex digits after the type, [0-9]+ needed: the file is cut short
page.hex|not an Intel HEX file: no record lines
CASES
# Two whole files joined load as one.
cat "$work/new.hex" "$work/new.hex" >"$work/joined.hex"
"$cli" check "$work/joined.hex" --settings "$settings" >"$work/out" 2>&1 ||
    fail "check of two whole files joined: $(tail -3 "$work/out")"

# ---- twins: two devices with one address ---------------------------------------------------------------
twins=type1-ss0000,type1-ss1000:address=001A7DDA7113
for command in upgrade check devices; do
    file=$work/new.hex
    [ "$command" = devices ] && file=
    # shellcheck disable=SC2086
    KESTROVE_EMULATED_DEVICES=$twins "$cli" $command $file --settings "$settings" --address 00:1a:7d:da:71:13 \
        >"$work/out" 2>"$work/err"
    rc=$?
    [ "$rc" -eq 4 ] || fail "$command of twins by address: exit status $rc, expected 4"
    [ "$(grep -c -E "^  '/dev/hidraw[0-9]+#HID#vid_0a5c&pid_4502&col02'  001A7DDA7113$" "$work/err")" -eq 2 ] ||
        fail "$command of twins by address: not both paths named: $(cat "$work/err")"
    grep -q 'choose one with --device PATH' "$work/err" || fail "$command of twins by address: no remedy"
    grep -q -E 'Connecting to device|selected:' "$work/out" && fail "$command of twins by address: a device was used"
done
# The twin chosen by its path is written, but after its reboot either could answer: never "upgraded".
second=$(grep -o -E '/dev/hidraw[0-9]+#HID#vid_0a5c&pid_4502&col02' "$work/err" | tail -1)
for output in text json; do
    json=
    [ "$output" = json ] && json=--json
    # shellcheck disable=SC2086
    KESTROVE_EMULATED_DEVICES=$twins "$cli" upgrade "$work/new.hex" --settings "$settings" --device "$second" \
        $json >"$work/out" 2>"$work/err"
    rc=$?
    [ "$rc" -eq 3 ] || fail "upgrade of a twin ($output): exit status $rc, expected 3: $(tail -3 "$work/out")"
    grep -q 'Update Completed!' "$work/out" || fail "upgrade of a twin ($output): not written"
    grep -q -E '  upgraded +[0-9.]+$|"status":"upgraded"' "$work/out" &&
        fail "upgrade of a twin ($output): confirmed by its twin's answer"
    grep -q 'More than one device answers with this address' "$work/out" || fail "upgrade of a twin ($output): no why"
done
grep -q '"event":"result".*"status":"unconfirmed".*"step":"Not confirmed: more than one device answers with the address 001A7DDA7113"' \
    "$work/out" || fail "upgrade of a twin: the result record does not say why: $(tail -1 "$work/out")"

# ---- signals: an upgrade or a check stops safely and says so; devices and watch end at once ------------
KESTROVE_EMULATED_SIGTERM=100 "$cli" upgrade "$work/new.hex" --settings "$settings" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 143 ] || fail "SIGTERM during the download: exit status $rc, expected 143"
expect_in_order "$work/out" "^${A}${T}Interrupted$" '^001A7DDA7113  .*  interrupted +[0-9.]+$'
grep -q 'Update Completed' "$work/out" && fail "SIGTERM during the download: the upgrade went on"
# One run, one status: the exit status is the one the result record and the --log record give, also for a
# signal during the commit (the run is finished, and its wait for the new version is cut short).
committed=0
for k in 100 1557 1558; do
    rm -f "$work/signal.log"
    KESTROVE_EMULATED_SIGTERM=$k "$cli" upgrade "$work/new.hex" --settings "$settings" --json \
        --log "$work/signal.log" >"$work/out" 2>"$work/err"
    rc=$?
    record=$(grep '"event":"result"' "$work/out" | grep -o '"exit":[0-9]*' | cut -d: -f2)
    logged=$(grep -o 'exit [0-9]*' "$work/signal.log" | tail -n 1 | cut -d' ' -f2)
    [ "$rc" = "$record" ] && [ "$rc" = "$logged" ] ||
        fail "SIGTERM at request $k: exit status $rc, result record $record, log $logged"
    grep -q '"event":"result".*"reason":"reboot-unconfirmed"' "$work/out" && committed=1
done
[ "$committed" = 1 ] || fail "no SIGTERM of the table came during the commit"
KESTROVE_EMULATED_SIGTERM=10 "$cli" check "$work/new.hex" --settings "$settings" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 143 ] || fail "SIGTERM during check: exit status $rc, expected 143"
expect_in_order "$work/out" "^${A}${T}Connecting to device$" "^${A}${T}Interrupted$" \
    '^001A7DDA7113  .*  interrupted +[0-9.]+$'
grep -q "Check completed" "$work/out" && fail "check went on after the signal"
# A signal while the devices are looked for (the first device's first request is the search's query):
# a result record for every device the command would have worked on, nothing written, 128 + N.
for devices in type1-ss0000 type1-ss0000,type1-ss1000; do
    count=$(($(tr -cd , <<<"$devices" | wc -c) + 1))
    KESTROVE_EMULATED_SIGTERM=1 KESTROVE_EMULATED_DEVICES=$devices "$cli" upgrade "$work/new.hex" --settings "$settings" \
        --all --json >"$work/out" 2>"$work/err"
    rc=$?
    [ "$rc" -eq 143 ] || fail "SIGTERM during the search, $count device(s): exit status $rc, expected 143"
    [ "$(grep -c '"event":"result".*"exit":143.*"status":"interrupted"' "$work/out")" -eq "$count" ] ||
        fail "SIGTERM during the search, $count device(s): not $count interrupted records: $(cat "$work/out")"
    grep -q '"event":"log"' "$work/out" && fail "SIGTERM during the search: a run started: $(head -3 "$work/out")"
done
KESTROVE_EMULATED_SIGTERM=1 "$cli" check "$work/new.hex" --settings "$settings" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 143 ] || fail "SIGTERM during the search of check: exit status $rc, expected 143"
grep -q -E '^001A7DDA7113  .*  interrupted +[0-9.]+$' "$work/out" || fail "SIGTERM during the search of check: $(cat "$work/out")"
# SIGQUIT stops a run as the others do; a signal before the devices are looked for still gets its record.
KESTROVE_EMULATED_SIGNAL=3 KESTROVE_EMULATED_SIGTERM=100 "$cli" upgrade "$work/new.hex" --settings "$settings" --json \
    >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 131 ] || fail "SIGQUIT during the download: exit status $rc, expected 131"
grep -q '"event":"result".*"exit":131.*"reason":"interrupted".*"status":"interrupted"' "$work/out" ||
    fail "SIGQUIT during the download: no interrupted record: $(tail -1 "$work/out")"
KESTROVE_EMULATED_SIGTERM=start "$cli" upgrade "$work/new.hex" --settings "$settings" --json >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 143 ] || fail "SIGTERM before the search: exit status $rc, expected 143"
grep -q '^{"address":null,.*"device":null,"event":"result","exit":143,.*"status":"interrupted","step":null' "$work/out" ||
    fail "SIGTERM before the search: no interrupted record without a device: $(cat "$work/out")"
KESTROVE_EMULATED_SIGTERM=1 "$cli" devices --settings "$settings" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 143 ] || fail "SIGTERM during devices: exit status $rc, expected 143"
timeout --preserve-status -s TERM 0.5 "$cli" watch --seconds 60 --settings "$settings" >"$work/out" 2>&1
rc=$?
[ "$rc" -eq 143 ] || fail "SIGTERM during watch: exit status $rc, expected 143"

# ---- on a terminal: the progress line, redrawn in place, gone at the end and on a signal ---------------
on_terminal() {  # OUTPUT ENV... -- COMMAND...: runs the command on a pseudo-terminal, its screen bytes in OUTPUT
    local output=$1; shift
    local envs=()
    while [ "$1" != "--" ]; do envs+=("$1"); shift; done
    shift
    env "${envs[@]}" script -q -e -c "$(printf '%q ' "$@")" /dev/null </dev/null >"$output" 2>&1
}
if script -q -e -c true /dev/null </dev/null >/dev/null 2>&1; then
    on_terminal "$work/tty" -- "$cli" upgrade "$work/new.hex" --settings "$settings"
    rc=$?
    [ "$rc" -eq 0 ] || fail "upgrade on a terminal exited $rc"
    grep -q -a -F ' KiB of ' "$work/tty" || fail "upgrade on a terminal: no bytes done of bytes to move"
    grep -q -a -E '^-- progress' "$work/tty" && fail "upgrade on a terminal: the lines of a pipe"
    sed -n '/address  *path/,$p' "$work/tty" | grep -q -a $'\e' && fail "upgrade on a terminal: a redrawn line after the table"
    on_terminal "$work/tty" KESTROVE_EMULATED_DEVICES=type1-ss0000,type1-ss1000,type1-ss0000-ds2000 -- \
        "$cli" upgrade "$work/new.hex" --settings "$settings" --all
    rc=$?
    [ "$rc" -eq 0 ] || fail "three devices on a terminal exited $rc"
    [ "$(grep -a -c -E '  upgraded +[0-9.]+.?$' "$work/tty")" -eq 3 ] ||
        fail "three devices on a terminal: not three upgraded"
    sed -n '/address  *path/,$p' "$work/tty" | grep -q -a $'\e' && fail "three devices on a terminal: a redrawn line after the table"
    # At 80 columns each progress line keeps its figures first and within the width, the step cut at its end.
    on_terminal "$work/tty" -- bash -c 'stty cols 80 rows 24 && exec "$@"' _ "$cli" upgrade "$work/new.hex" --settings "$settings"
    rc=$?
    [ "$rc" -eq 0 ] || fail "upgrade on a terminal of 80 columns exited $rc"
    awk 'BEGIN { RS = "\r\033\\[K" } /KiB of/ { sub(/[\r\n].*/, ""); n++
        if (length($0) > 79 || $0 !~ /^ *[0-9]+%  [0-9.]+ (B|KiB) of [0-9.]+ KiB/) { print; bad = 1 } }
        END { exit bad || n == 0 }' "$work/tty" >"$work/bad" || fail "80 columns: progress lines not as laid out: $(head -3 "$work/bad")"
    on_terminal "$work/tty" KESTROVE_EMULATED_SIGTERM=10 -- "$cli" check "$work/new.hex" --settings "$settings"
    rc=$?
    [ "$rc" -eq 143 ] || fail "check on a terminal, SIGTERM: exit status $rc"
    grep -q -a -E '  interrupted +[0-9.]+.?$' "$work/tty" || fail "check on a terminal, SIGTERM: not interrupted"
    tail -n 2 "$work/tty" | grep -q -a $'\e' && fail "check on a terminal, SIGTERM: a redrawn line in the table"
else
    echo "no pseudo-terminal here: the terminal cases are skipped"
fi

# ---- several devices: the status of the first one in the summary that did not end 0 ----------------
devices=type1-ss0000,type1-ss1000:battery=40,type1-ss0000:fault=300,type1-ss1000
KESTROVE_EMULATED_DEVICES=$devices "$cli" upgrade "$work/new.hex" --settings "$settings" --all --json \
    --log "$work/station.log" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 6 ] || fail "four devices: exit status $rc, expected 6 (the second device's)"
[ "$(grep -c '"event":"result"' "$work/out")" -eq 4 ] || fail "four devices: not four result records"
grep -v -q '^{.*}$' "$work/out" && fail "--json: a line that is not one object: $(grep -v '^{.*}$' "$work/out" | head -2)"
[ -s "$work/err" ] && fail "four devices: unexpected error output: $(cat "$work/err")"
for address in 001A7DDA7113 001A7DDA7114 001A7DDA7115 001A7DDA7116; do
    grep -q -E "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}  $address  .*== result " "$work/station.log" ||
        fail "--log: no result line for $address"
done
# The digest of the file that was used: in every result record and once in the log file.
[ "$(grep -c "\"event\":\"result\".*\"firmware_sha256\":\"$actual\"" "$work/out")" -eq 4 ] ||
    fail "--json: not four result records with the file's SHA-256 $actual"
[ "$(grep -c -E "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}  -             == firmware $work/new.hex sha256 $actual$" \
    "$work/station.log")" -eq 1 ] || fail "--log: not one line with the file and its digest"
# The selection picks the devices; the others are not touched.
KESTROVE_EMULATED_DEVICES=$devices "$cli" upgrade "$work/new.hex" --settings "$settings" --address 00:1a:7d:da:71:16 \
    --device '/dev/hidraw0#HID#vid_0a5c&pid_4502&col02' >"$work/out" 2>&1
rc=$?
[ "$rc" -eq 0 ] || fail "two selected devices: exit status $rc: $(tail -5 "$work/out")"
[ "$(grep -c -E '  upgraded +[0-9.]+$' "$work/out")" -eq 2 ] || fail "two selected devices: not two upgraded"
grep -q -E '^001A7DDA711[45]  ' "$work/out" && fail "a device that was not selected took part"

# ---- the files written: checked before any device is touched, never through a link, never half ---------
echo "another user's file" >"$work/victim"
ln -s "$work/victim" "$work/planted.json"
mkfifo "$work/fifo.log"
cp "$work/new.hex" "$work/same.hex"
while IFS='|' read -r name args line; do
    # shellcheck disable=SC2086
    timeout 20 "$cli" upgrade "$work/same.hex" --settings "$settings" $args >"$work/out" 2>"$work/err"
    rc=$?
    [ "$rc" -eq 2 ] || fail "$name: exit status $rc, expected 2: $(cat "$work/err")"
    grep -q -E -- "$line" "$work/err" || fail "$name: no line /$line/ in: $(cat "$work/err")"
    [ -s "$work/out" ] && fail "$name: a device was looked for: $(head -3 "$work/out")"
done <<CASES
--record through a planted link|--record $work/planted.json|--record $work/planted.json cannot be written: a symbolic link
--record the firmware file|--record $work/same.hex|--record .*same.hex cannot be written: a file this command reads
--record the firmware file by another name|--record $work/../$(basename "$work")/same.hex|cannot be written: a file this command reads
--record in a missing folder|--record $work/none/r.json|--record .*none/r.json cannot be written: the folder
--record a folder|--record $work|--record .* cannot be written: not a regular file \(a folder\)
--log through a planted link|--log $work/planted.json|--log .*planted.json cannot be written: a symbolic link
--log a FIFO|--log $work/fifo.log|--log .*fifo.log cannot be written: not a regular file \(a FIFO\)
--log a device|--log /dev/full|--log /dev/full cannot be written: not a regular file \(a character device\)
--log the firmware file|--log $work/same.hex|--log .*same.hex cannot be written: a file this command reads
--log and --record one file|--log $work/both.txt --record $work/both.txt|--log .*both.txt cannot be written: the file of --record
CASES
[ "$(cat "$work/victim")" = "another user's file" ] || fail "a file was written through a planted link"
cmp -s "$work/same.hex" "$work/new.hex" || fail "the firmware file was written to"
# inspect --image writes as the other written files are written (timeout: a guard against a FIFO's wait).
while IFS='|' read -r name image problem; do
    timeout 20 "$cli" inspect "$work/same.hex" --image "$image" >"$work/out" 2>"$work/err"
    rc=$?
    [ "$rc" -eq 3 ] || fail "inspect --image $name: exit status $rc, expected 3: $(cat "$work/err")"
    grep -q -F -- "--image $image cannot be written: $problem" "$work/err" || fail "inspect --image $name: $(cat "$work/err")"
done <<CASES
a FIFO|$work/fifo.log|not a regular file (a FIFO)
a planted link|$work/planted.json|a symbolic link
its own input|$work/../$(basename "$work")/same.hex|a file this command reads
CASES
[ "$(cat "$work/victim")" = "another user's file" ] || fail "inspect --image wrote through a planted link"
cmp -s "$work/same.hex" "$work/new.hex" || fail "inspect --image wrote over its own input"
"$cli" inspect "$work/same.hex" --image "$work/image.bin" >"$work/out" 2>"$work/err" ||
    fail "inspect --image: exit status $?: $(cat "$work/err")"
[ -s "$work/image.bin" ] && [ -z "$(find "$work" -maxdepth 1 -name '.image.bin.*')" ] || fail "inspect --image: no image"
# A full disk (here a file size limit, which the program itself never dies of): the log's failed write is
# said and gives status 7, the devices' results still reach the JSON records; a recording that cannot be
# written whole leaves the previous one.
sed 's/^ShowDetails=.*/ShowDetails=1/' "$settings" >"$work/details.ini"
( ulimit -f 4; exec "$cli" upgrade "$work/new.hex" --settings "$work/details.ini" --log "$work/big.log" ) 2>"$work/err" |
    cat >"$work/out"
rc=${PIPESTATUS[0]}
[ "$rc" -eq 7 ] || fail "a file size limit during the upgrade: exit status $rc, expected 7: $(cat "$work/err")"
grep -q "the log $work/big.log could not be written to the end: File too large" "$work/err" ||
    fail "a file size limit during the upgrade: not said: $(cat "$work/err")"
grep -q -E '^001A7DDA7113  .*  upgraded +[0-9.]+$' "$work/out" || fail "a file size limit: no result: $(tail -2 "$work/out")"
( ulimit -f 2; exec "$cli" upgrade "$work/new.hex" --settings "$settings" --json --log "$work/full.log" ) \
    2>"$work/err" | cat >"$work/out"
rc=${PIPESTATUS[0]}
[ "$rc" -eq 7 ] || fail "a log that could not be written: exit status $rc, expected 7: $(cat "$work/err")"
grep -q "the log $work/full.log could not be written to the end: File too large" "$work/err" ||
    fail "a log that could not be written: not said: $(cat "$work/err")"
grep -q '"event":"result".*"status":"upgraded"' "$work/out" || fail "a log that could not be written: no result record"
echo '{"the previous": "recording"}' >"$work/kept.json"
( ulimit -f 2; exec "$cli" upgrade "$work/new.hex" --settings "$settings" --record "$work/kept.json" ) \
    2>"$work/err" | cat >"$work/out"
rc=${PIPESTATUS[0]}
[ "$rc" -eq 7 ] || fail "a recording that could not be written: exit status $rc, expected 7: $(tail -2 "$work/err")"
[ "$(cat "$work/kept.json")" = '{"the previous": "recording"}' ] || fail "the previous recording was not kept"
[ "$(find "$work" -maxdepth 1 -name '.kept.json.*' | wc -l)" -eq 0 ] || fail "a temporary recording was left"
"$cli" upgrade "$work/new.hex" --settings "$settings" --record "$work/kept.json" >"$work/out" 2>"$work/err" ||
    fail "a recording: exit status $?: $(cat "$work/err")"
grep -q '"operations"' "$work/kept.json" || fail "the recording did not replace the previous one"

# ---- every outcome told: in the exit status, on standard error, in the log -------------------------------
# Standard output that cannot take the results (a full device, a closed descriptor) is a failure, status 7;
# a closed standard output never sends the text into the log, which takes the next free descriptor.
"$cli" upgrade "$work/new.hex" --settings "$settings" --json >/dev/full 2>"$work/err"
rc=$?
[ "$rc" -eq 7 ] || fail "results to /dev/full: exit status $rc, expected 7"
grep -q 'standard output could not be written to the end: No space left on device' "$work/err" ||
    fail "results to /dev/full: not said: $(cat "$work/err")"
rm -f "$work/closed.log"
"$cli" upgrade "$work/new.hex" --settings "$settings" --log "$work/closed.log" >&- 2>"$work/err"
rc=$?
[ "$rc" -eq 7 ] || fail "standard output closed: exit status $rc, expected 7: $(cat "$work/err")"
grep -v -E '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}  ' "$work/closed.log" | grep -q . &&
    fail "standard output closed: the text went into the log: $(grep -v -E '^[0-9]{4}-' "$work/closed.log" | head -2)"
grep -q '== result upgraded exit 0' "$work/closed.log" || fail "standard output closed: the log has no result"
# A command that ends before any run still leaves its log, with what was decided.
rm -f "$work/early.log"
KESTROVE_EMULATED_DEVICE=none "$cli" upgrade "$work/new.hex" --settings "$settings" --log "$work/early.log" \
    >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 4 ] || fail "no device, with a log: exit status $rc, expected 4"
expect_in_order "$work/early.log" "  -             == firmware $work/new.hex sha256 $actual$" \
    "  -             == result failed exit 4 reason no-device device - "
rm -f "$work/early.log"
"$cli" upgrade "$work/new.hex" --settings "$work/none.ini" --log "$work/early.log" >"$work/out" 2>"$work/err"
grep -q '== result failed exit 2 reason settings-unreadable' "$work/early.log" ||
    fail "settings unreadable, with a log: $(cat "$work/early.log" 2>&1)"
# An empty name is a file that cannot be written, not no file; a typed name comes back without its controls.
for option in --log --record; do
    "$cli" upgrade "$work/new.hex" --settings "$settings" "$option" '' >"$work/out" 2>"$work/err"
    rc=$?
    [ "$rc" -eq 2 ] || fail "$option '': exit status $rc, expected 2"
    grep -q -- "$option '' cannot be written" "$work/err" || fail "$option '': not said: $(cat "$work/err")"
    [ -s "$work/out" ] && fail "$option '': a device was looked for: $(head -2 "$work/out")"
    "$cli" upgrade "$work/new.hex" --settings "$settings" "$option" "$work/none/a"$'\e[2J'"b" >"$work/out" 2>"$work/err"
    grep -q $'\e' "$work/err" && fail "$option: the typed name reached the terminal raw"
    grep -q -F -- "$option $work/none/a?[2Jb cannot be written" "$work/err" || fail "$option: $(cat -v "$work/err")"
done
# devices never records over the settings file it reads.
cp "$settings" "$work/my.ini"
"$cli" devices --settings "$work/my.ini" --record "$work/my.ini" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 2 ] || fail "devices --record over its settings: exit status $rc, expected 2"
cmp -s "$settings" "$work/my.ini" || fail "devices --record wrote over its settings file"
grep -q -- "--record $work/my.ini cannot be written: a file this command reads" "$work/err" ||
    fail "devices --record over its settings: $(cat "$work/err")"

# ---- one image for every run: a file swapped after it was read never reaches a device ------------------
# The other device's file takes the firmware file's name at the first device's first request (the search
# for the devices' addresses): every run still writes the bytes that were read and digested.
cp "$work/new.hex" "$work/swapped.hex"
cp "$work/other-device.hex" "$work/intruder.hex"
KESTROVE_EMULATED_RENAME="1:$work/intruder.hex:$work/swapped.hex" KESTROVE_EMULATED_DEVICES=type1-ss0000,type1-ss1000 \
    "$cli" upgrade "$work/swapped.hex" --settings "$settings" --all --json --sha256 "$actual" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 0 ] || fail "a file swapped after it was read: exit status $rc: $(grep '"result"' "$work/out")"
cmp -s "$work/swapped.hex" "$work/other-device.hex" || fail "the file was not swapped during the run"
[ "$(grep -c "\"event\":\"result\".*\"firmware_sha256\":\"$actual\".*\"status\":\"upgraded\"" "$work/out")" -eq 2 ] ||
    fail "a file swapped after it was read: not two devices upgraded with the digest read: $(grep '"result"' "$work/out")"

if [ "$failures" -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "kestrove-cli upgrade and check: all cases passed"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# kestrove-cli devices on the emulated device: the matching interface, then its information block as
# the window logs it; nothing to query without a device; a device that does not answer says so.
# usage: cli_devices.sh KESTROVE_CLI_EMULATED SETTING_INI
set -u
cli=$1
settings=$2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$cli" devices --settings "$settings" >"$out" 2>&1 || fail "devices exited $?"
expected=$(printf '%s\n' \
    '============Device Information============' \
    ' Device Name: Kestrove Demo Remote' \
    ' Version: 102 B0000102' \
    ' Address: 001A7DDA7113' \
    ' Battery: 85%' \
    '======================================')
# Paths with '&' and '#' are printed quoted, as a shell takes them back.
grep -q -x "'/dev/hidraw0#HID#vid_0a5c&pid_4502&col02'" "$out" || fail "no command collection listed, quoted"
grep -q 'MATCHES setting.ini' "$out" || fail "no matching interface"
grep -q '^1 interface.*, 1 matching$\|^2 interfaces, 1 matching$' "$out" || fail "summary: $(grep matching "$out")"
# Each matching device's address and node first, then its path; its information block after them.
header="001A7DDA7113  /dev/hidraw0  '/dev/hidraw0#HID#vid_0a5c&pid_4502&col02'"
grep -q -x -F "$header" "$out" || fail "no line with the address, node and path: $(cat "$out")"
block=$(grep -A6 -x -F "$header" "$out" | tail -n 6)
[ "$block" = "$expected" ] || fail "information block:"$'\n'"$block"
# What devices prints is what --device takes: the node, and the quoted path pasted into a shell.
"$cli" devices --settings "$settings" --device /dev/hidraw0 >/dev/null 2>&1 || fail "--device /dev/hidraw0 refused"
eval "\"\$cli\" devices --settings \"\$settings\" --device $(awk '{ print $3 }' <<<"$header")" >/dev/null 2>&1 ||
    fail "the quoted path pasted back is refused"
"$cli" devices --settings "$settings" --device /dev/hidraw1 >/dev/null 2>&1
[ $? -eq 4 ] || fail "--device /dev/hidraw1 (no device there) is not exit 4"

KESTROVE_EMULATED_DEVICE=none "$cli" devices --settings "$settings" >"$out" 2>&1 || fail "devices without a device exited $?"
grep -q '0 matching' "$out" || fail "without a device: $(cat "$out")"
grep -q 'Device Information' "$out" && fail "an information block without a device"

KESTROVE_EMULATED_FAULT=1 "$cli" devices --settings "$settings" >"$out" 2>&1 || fail "devices with a silent device exited $?"
grep -q '^   no answer to the name query: Error - ' "$out" || fail "silent device: $(tail -3 "$out")"

# A matching device that cannot be opened for reading and writing: the reason, then what to do. For
# permission denied that depends on the Kestrove udev rules installed (here: in a folder of the test's own).
rules=$(mktemp -d)
trap 'rm -f "$out"; rm -rf "$rules"' EXIT
"$cli" udev-rule --settings "$settings" >"$rules/rule.txt" || fail "udev-rule exited $?"
remedy() {  # ERRNO: the lines after the reason
    KESTROVE_EMULATED_UDEV_RULES=$rules KESTROVE_EMULATED_DEVICES=type1-ss0000:open=$1 \
        "$cli" devices --settings "$settings" >"$out" 2>&1 || fail "$1: devices exited $?"
    awk '/^   cannot be opened for reading and writing: / { on = 1 } on' "$out"
}
text=$(remedy EACCES)
echo "$text" | grep -q -x '   cannot be opened for reading and writing: permission denied' || fail "EACCES: $text"
echo "$text" | grep -q -x "   no Kestrove udev rule is installed; install one:" || fail "no rule: $text"
echo "$text" | grep -q -x -F "   sudo kestrove-cli udev-rule --install --settings $settings" || fail "no command: $text"
# Every rule line the udev-rule command makes, to be added by hand.
while read -r line; do
    echo "$text" | grep -q -x -F "   $line" || fail "rule line missing: $line"$'\n'"$text"
done < <(grep -v '^#' "$rules/rule.txt" | grep .)
cp "$rules/rule.txt" "$rules/70-kestrove.rules"
text=$(remedy EACCES)
echo "$text" | grep -q -F "   the udev rule $rules/70-kestrove.rules names vendor 0a5c product 4502 but has not been applied" ||
    fail "rule not applied: $text"
echo "$text" | grep -q 'udevadm trigger --subsystem-match=hidraw' || fail "no udevadm: $text"
echo "$text" | grep -q 'udev-rule --install' && fail "install offered while the rule names the device: $text"
sed 's/4502/4503/g' "$rules/rule.txt" >"$rules/70-kestrove.rules"
text=$(remedy EPERM)
echo "$text" | grep -q -F "$rules/70-kestrove.rules names other ids than vendor 0a5c product 4502" || fail "other ids: $text"
echo "$text" | grep -q -x -F "   sudo kestrove-cli udev-rule --install --settings $settings" || fail "other ids, no command: $text"
for case in "ENOENT|the device node went away|reconnect the device, then look again" \
    "ENODEV|the device node went away|reconnect the device, then look again" \
    "EBUSY|in use by another Kestrove program|the window or another kestrove-cli has it open: end that program first"; do
    IFS='|' read -r error reason what <<<"$case"
    text=$(remedy "$error")
    [ "$text" = "   cannot be opened for reading and writing: $reason"$'\n'"   $what" ] || fail "$error: $text"
done

# A settings file that is no file: the settings message, path and reason at once, the list without the
# comparison, status 3. Under a time limit: a read that blocks or never ends fails here.
dir=$(mktemp -d)
trap 'rm -f "$out"; rm -rf "$dir" "$rules"' EXIT
mkfifo "$dir/fifo.ini"
ln -s /dev/zero "$dir/zero.ini"
truncate -s 1G "$dir/huge.ini"
for case in "fifo.ini|not a regular file (a FIFO)" "zero.ini|not a regular file (a character device)" \
    "huge.ini|larger than 65536 bytes"; do
    name=${case%%|*}
    reason=${case#*|}
    timeout 20 "$cli" devices --settings "$dir/$name" >"$out" 2>&1
    status=$?
    [ "$status" -eq 3 ] || fail "$name: status $status"
    grep -qF "$dir/$name: cannot read: $reason" "$out" || fail "$name: no reason: $(head -3 "$out")"
    grep -qF 'Setting.ini' "$out" || fail "$name: no settings message"
    grep -q "col02'$" "$out" || fail "$name: interfaces not listed"
done

if [ "$failures" -ne 0 ]; then cat "$out"; echo "$failures failure(s)"; exit 1; fi
echo "kestrove-cli devices: information block as expected"

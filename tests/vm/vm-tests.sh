#!/bin/sh
# SPDX-License-Identifier: MIT
# The tests inside the VM (busybox sh, no udev daemon). One line per test:
#   KESTROVE-VM-TEST: PASS name   or   KESTROVE-VM-TEST: FAIL name: why
# The emulated device comes through /dev/uhid as a Bluetooth HID device; kestrove-cli reaches it through
# hidraw and the Linux layer, exactly as on a desktop.
K=/opt/kestrove
CLI=$K/kestrove-cli
UHID=$K/kestrove-uhid
cd /tmp || exit 1

pass() { echo "KESTROVE-VM-TEST: PASS $1"; }
fail() { echo "KESTROVE-VM-TEST: FAIL $1: $2"; }
show() { echo "  --- $1"; sed 's/^/  | /' "$1"; }
seconds() { cut -d' ' -f1 /proc/uptime; }

# wait_for SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds; false when time runs out.
wait_for() {
    limit=$(( $1 * 10 )); shift
    i=0
    while [ $i -lt "$limit" ]; do
        "$@" 2>/dev/null && return 0
        sleep 0.1
        i=$((i + 1))
    done
    return 1
}

# The device of the tests: the ids of the program's own example settings.
cat > $K/setting.ini <<'EOF'
[Device]
VendorID=0A5C
ProductID=4502
UsagePage=1
Usage=3
ShowDetails=0
IgnoreLowBatLevel=0
EOF
COMMAND_PATH_RE='^/dev/hidraw[0-9]+#HID#vid_0a5c&pid_4502&col02$'

# ---- the kernel side -------------------------------------------------------------------------------
if [ -c /dev/uhid ]; then
    pass uhid-device-file
else
    fail uhid-device-file "no /dev/uhid after loading the modules"
    exit 0
fi

# The firmware the upgrade brings (the device runs version 0x100 of the same layout).
if $UHID --write-hex /tmp/new.hex --layout type0-ss0000 --version 101 && [ -s /tmp/new.hex ]; then
    pass firmware-file-written
else
    fail firmware-file-written "kestrove-uhid --write-hex failed"
fi

# The device's keyboard collection sends 1200 key reports a second the whole time (the kernel keeps 64
# per open node, so they fill it within a blink), and each request is answered 2 ms late.
$UHID --key-rate 1100 --latency 2 --reboot-away 1500 > /tmp/uhid.log 2>&1 &
uhid_pid=$!

hidraw_of_device() {  # the hidraw node whose HID device is 0005:00000A5C:00004502 (Bluetooth)
    for u in /sys/class/hidraw/hidraw*/device/uevent; do
        [ -e "$u" ] || continue
        if grep -q '^HID_ID=0005:00000A5C:00004502$' "$u"; then
            node=${u#/sys/class/hidraw/}
            echo "/dev/${node%%/*}"
            return 0
        fi
    done
    return 1
}
node_ready() { n=$(hidraw_of_device) && [ -c "$n" ] && grep -q 'started' /tmp/uhid.log; }

if wait_for 20 node_ready; then
    pass device-created-on-bluetooth-bus
    echo "  device node $(hidraw_of_device), $(cat /sys/class/hidraw/$(basename "$(hidraw_of_device)")/device/uevent | grep HID_NAME)"
else
    fail device-created-on-bluetooth-bus "no hidraw node with HID_ID 0005:00000A5C:00004502"
    show /tmp/uhid.log
    ls -l /sys/class/hidraw/ 2>&1
    exit 0
fi

# ---- kestrove-cli devices --------------------------------------------------------------------------
# Each interface is a path line (quoted: it holds '#' and '&') and a details line; prints "PATH<TAB>DETAILS".
devices_table() {
    awk -v q="'" '/^'"'"'?\/dev\// { path = $0; gsub(q, "", path); next } path != "" { print path "\t" $0; path = "" }' "$1"
}

check_devices() {  # check_devices LOG TAG BUILD: the command collection matches with 42 and 42; the keyboard
    log=$1 tag=$2 build=$3  # does not; the information block of the matching device names the firmware build
    if ! $CLI devices > "$log" 2>&1; then
        fail "devices-$tag" "kestrove-cli devices failed"
        show "$log"
        return
    fi
    table=$(devices_table "$log")
    command=$(printf '%s\n' "$table" | grep -E '#HID#vid_0a5c&pid_4502&col02	')
    keyboard=$(printf '%s\n' "$table" | grep -E '#HID#vid_0a5c&pid_4502&col01	')
    if printf '%s\n' "$command" | grep -q 'usage page 0x0001 usage 0x0003  input 42 output 42  MATCHES setting.ini'; then
        pass "devices-$tag-command-collection-matches"
    else
        fail "devices-$tag-command-collection-matches" "the command collection is not listed as matching with 42/42"
        show "$log"
    fi
    if printf '%s\n' "$keyboard" | grep -q 'usage page 0x0001 usage 0x0006' \
        && ! printf '%s\n' "$keyboard" | grep -q 'MATCHES'; then
        pass "devices-$tag-keyboard-does-not-match"
    else
        fail "devices-$tag-keyboard-does-not-match" "the keyboard collection is missing or matches"
        show "$log"
    fi
    matching=$(grep -c 'MATCHES setting.ini' "$log")
    if [ "$matching" = 1 ]; then
        pass "devices-$tag-one-match"
    else
        fail "devices-$tag-one-match" "$matching matching interfaces"
    fi
    versions=$(grep '^ Version: ' "$log")
    if [ "$(echo "$versions" | grep -c .)" = 1 ] && echo "$versions" | grep -q " $build\$"; then
        pass "devices-$tag-information-block"
        echo " $versions"
    else
        fail "devices-$tag-information-block" "expected one information block with build $build"
        show "$log"
    fi
}
check_devices /tmp/devices-before.log before B0000100

# ---- the upgrade, watched --------------------------------------------------------------------------
$CLI watch --seconds 120 --count 4 > /tmp/watch.log 2>&1 &
watch_pid=$!
wait_for 10 grep -q '^watching' /tmp/watch.log || { fail watch-started "kestrove-cli watch did not start"; show /tmp/watch.log; }

echo "  upgrade starts at $(seconds)s"
# The device by its node, as `ls /dev` shows it: the node's one matching collection is upgraded.
$CLI upgrade /tmp/new.hex --device "$(hidraw_of_device)" --record /tmp/upgrade.json > /tmp/upgrade.log 2>&1
upgrade_status=$?
echo "  upgrade ended at $(seconds)s with status $upgrade_status"

if [ "$upgrade_status" = 0 ] && grep -q 'Update Completed!$' /tmp/upgrade.log; then
    pass upgrade-completed
else
    fail upgrade-completed "no \"Update Completed!\" (status $upgrade_status)"
    show /tmp/upgrade.log
    show /tmp/uhid.log
fi

# check_key_flood LOG TAG: key reports reached the host at 1000 a second or more while it had the device
# open for the upgrade (its 3000 ms wait before the reset included), and none was taken for an answer
# or pushed one out (either would have failed an exchange).
check_key_flood() {
    session=$(grep 'reboot: leaving' "$1" | head -1)
    counts=$(echo "$session" | sed -n 's/.*while open: \([0-9]*\) requests, \([0-9]*\) key reports in \([0-9]*\) ms.*/\1 \2 \3/p')
    set -- $counts "$2"
    if [ $# = 4 ] && [ "$1" -gt 100 ] && [ "$3" -gt 3000 ] && [ $(( $2 * 1000 / $3 )) -ge 1000 ]; then
        pass "keys-flooded-during-upgrade-$4"
        echo "  $1 requests and $2 key reports in $3 ms ($(( $2 * 1000 / $3 )) a second) while the upgrade had the device open"
    else
        fail "keys-flooded-during-upgrade-$4" "fewer than 1000 key reports a second, or no reboot line: '$session'"
    fi
}
check_key_flood /tmp/uhid.log leaving-node

# The device left, came back, and booted the new firmware.
if wait_for 15 grep -q 'power-up: boots version 0x101 ' /tmp/uhid.log \
    && grep -q 'reboot: back' /tmp/uhid.log; then
    pass rebooted-into-new-firmware
    grep 'power-up' /tmp/uhid.log | sed 's/^/  /'
else
    fail rebooted-into-new-firmware "kestrove-uhid did not boot version 0x101"
    show /tmp/uhid.log
fi
if wait_for 15 node_ready; then :; fi
# The program's own device information: version 0x100 (build B0000100) before, 0x101 after the reboot.
first_version=$(grep '^112233445566  [0-9:]*     > Version: ' /tmp/upgrade.log | head -1)
last_version=$(grep '^112233445566   Version: ' /tmp/upgrade.log | tail -1)
if echo "$first_version" | grep -q ' B0000100$' && echo "$last_version" | grep -q ' B0000101$' \
    && grep -qE '^112233445566  /dev/hidraw[0-9]+  .*  upgraded +[0-9.]+$' /tmp/upgrade.log; then
    pass upgrade-reports-new-version
    echo "  before:$first_version; after:$last_version"
else
    fail upgrade-reports-new-version "versions in the log: '$first_version' then '$last_version'"
    show /tmp/upgrade.log
fi

# ---- the broadcasts --------------------------------------------------------------------------------
wait_for 20 grep -q 'broadcasts$' /tmp/watch.log
kill "$watch_pid" 2>/dev/null
wait "$watch_pid" 2>/dev/null
show /tmp/watch.log
removal=$(grep -n '^removal 0x8004 ' /tmp/watch.log | grep -E 'col02  names-device=yes$' | head -1)
arrival=$(grep -n '^arrival 0x8000 ' /tmp/watch.log | grep -E 'col02  names-device=yes  match=yes$' | head -1)
removal_path=$(echo "$removal" | cut -d' ' -f3)
arrival_path=$(echo "$arrival" | cut -d' ' -f3)
if [ -n "$removal" ] && echo "$removal_path" | grep -qE "$COMMAND_PATH_RE"; then
    pass watch-removal-of-command-collection
else
    fail watch-removal-of-command-collection "no removal of the command collection's path"
fi
if [ -n "$arrival" ] && echo "$arrival_path" | grep -qE "$COMMAND_PATH_RE"; then
    pass watch-arrival-of-command-collection
else
    fail watch-arrival-of-command-collection "no arrival of the command collection's path that matches"
fi
if [ -n "$removal" ] && [ -n "$arrival" ] && [ "${removal%%:*}" -lt "${arrival%%:*}" ]; then
    pass watch-removal-before-arrival
else
    fail watch-removal-before-arrival "removal and arrival missing or out of order"
fi

# ---- after the reboot ------------------------------------------------------------------------------
check_devices /tmp/devices-after.log after B0000101
$CLI devices --record /tmp/devices.json > /dev/null 2>&1 || fail devices-recorded "kestrove-cli devices --record failed"

# emit_file FILE NAME: the file to the host over the console, compressed, between two marker lines.
emit_file() {
    [ -s "$1" ] || { fail "recording-$2" "$1 was not written"; return; }
    echo "KESTROVE-VM-FILE: $2"
    gzip -c "$1" | base64
    echo "KESTROVE-VM-FILE-END"
}

stop_uhid() {  # stop_uhid LOG TAG
    kill "$uhid_pid" 2>/dev/null
    wait "$uhid_pid" 2>/dev/null
    if grep -q '^kestrove-uhid: ended: ' "$1"; then
        pass "uhid-ended-cleanly-$2"
        grep '^kestrove-uhid: ended: ' "$1" | sed 's/^/  /'
    else
        fail "uhid-ended-cleanly-$2" "kestrove-uhid did not end on SIGTERM"
        show "$1"
    fi
}
stop_uhid /tmp/uhid.log leaving-node

# ---- a device that reboots on the same node --------------------------------------------------------
# Some Bluetooth stacks keep a device's hidraw node while it is away: the reboot shows no removal and no
# arrival. The device answers nothing for its reboot time, then answers as the firmware it booted. It
# types a key every 10 ms: enough to fill the node's queue while the host waits for the device's return.
gone() { ! hidraw_of_device >/dev/null; }
wait_for 10 gone || fail device-gone "the first device's node is still there"
$UHID --write-hex /tmp/newer.hex --layout type0-ss0000 --version 102
$UHID --type-keys 10 --latency 2 --reboot-away 1500 --version 101 --reboot-in-place > /tmp/uhid-stay.log 2>&1 &
uhid_pid=$!
node_stays_ready() { n=$(hidraw_of_device) && [ -c "$n" ] && grep -q 'started' /tmp/uhid-stay.log; }
if wait_for 20 node_stays_ready; then
    node_before=$(hidraw_of_device)
    $CLI upgrade /tmp/newer.hex > /tmp/upgrade-stay.log 2>&1
    upgrade_status=$?
    if [ "$upgrade_status" = 0 ] && grep -q 'Update Completed!$' /tmp/upgrade-stay.log; then
        pass upgrade-completed-same-node
    else
        fail upgrade-completed-same-node "no \"Update Completed!\" (status $upgrade_status)"
        show /tmp/upgrade-stay.log
        show /tmp/uhid-stay.log
    fi
    if grep -q 'reboot: leaving for [0-9]* ms, staying on the node; while open: [0-9]* requests, [1-9][0-9]* key' \
        /tmp/uhid-stay.log \
        && grep -q 'power-up: boots version 0x102 ' /tmp/uhid-stay.log \
        && [ "$(grep -c '^kestrove-uhid: created' /tmp/uhid-stay.log)" = 1 ] \
        && [ "$(hidraw_of_device)" = "$node_before" ]; then
        pass rebooted-on-the-same-node
    else
        fail rebooted-on-the-same-node "the device did not reboot into 0x102 on $node_before"
        show /tmp/uhid-stay.log
    fi
    first_version=$(grep '^112233445566  [0-9:]*     > Version: ' /tmp/upgrade-stay.log | head -1)
    last_version=$(grep '^112233445566   Version: ' /tmp/upgrade-stay.log | tail -1)
    if echo "$first_version" | grep -q ' B0000101$' && echo "$last_version" | grep -q ' B0000102$' \
        && ! grep -q 'has not reported its new version' /tmp/upgrade-stay.log; then
        pass upgrade-reports-new-version-same-node
        echo "  before:$first_version; after:$last_version"
    else
        fail upgrade-reports-new-version-same-node "versions in the log: '$first_version' then '$last_version'"
        show /tmp/upgrade-stay.log
    fi
else
    fail device-created-again "no hidraw node for the device that reboots in place"
    show /tmp/uhid-stay.log
fi
stop_uhid /tmp/uhid-stay.log same-node

# ---- an upgrade cut by a power loss, recorded ------------------------------------------------------
# The device process is killed during the download: its uhid device goes at once, as when the power
# fails. kestrove-cli records what the kernel gave it.
wait_for 10 gone || fail device-gone-again "the previous device's node is still there"
$UHID --latency 2 > /tmp/uhid-cut.log 2>&1 &
uhid_pid=$!
node_cut_ready() { n=$(hidraw_of_device) && [ -c "$n" ] && grep -q 'started' /tmp/uhid-cut.log; }
if wait_for 20 node_cut_ready; then
    $CLI upgrade /tmp/new.hex --record /tmp/upgrade-cut.json > /tmp/upgrade-cut.log 2>&1 &
    cli_pid=$!
    wait_for 30 grep -q 'Downloading data to device\.\.\.$' /tmp/upgrade-cut.log
    # A second Kestrove program meanwhile: it may not talk to the device, says why and ends.
    $CLI check /tmp/new.hex > /tmp/second.log 2> /tmp/second.err
    second_status=$?
    if [ "$second_status" = 1 ] && grep -q 'The device is in use by another Kestrove program!$' /tmp/second.log &&
        grep -q 'is in use by another Kestrove program' /tmp/second.err; then
        pass second-program-told-the-device-is-in-use
    else
        fail second-program-told-the-device-is-in-use "status $second_status"
        show /tmp/second.log
        show /tmp/second.err
    fi
    sleep 0.5
    kill -9 "$uhid_pid" 2>/dev/null
    wait "$uhid_pid" 2>/dev/null
    wait "$cli_pid"
    cut_status=$?
    if [ "$cut_status" = 1 ] && ! grep -q 'Update Completed!$' /tmp/upgrade-cut.log; then
        pass upgrade-cut-by-power-loss-fails
    else
        fail upgrade-cut-by-power-loss-fails "status $cut_status"
        show /tmp/upgrade-cut.log
    fi
else
    fail device-created-for-power-cut "no hidraw node"
fi

# ---- an upgrade stopped by SIGTERM during the download, then upgraded again ---------------------------
# kestrove-cli finishes the exchange under way, asks the device to leave its fast update mode, logs
# "Interrupted" and exits 143; the device keeps its old firmware, and the next upgrade completes.
wait_for 10 gone || fail device-gone-before-stop "the previous device's node is still there"
$UHID --latency 2 --reboot-away 1500 > /tmp/uhid-stop.log 2>&1 &
uhid_pid=$!
node_stop_ready() { n=$(hidraw_of_device) && [ -c "$n" ] && grep -q 'started' /tmp/uhid-stop.log; }
if wait_for 20 node_stop_ready; then
    $CLI upgrade /tmp/new.hex > /tmp/upgrade-stop.log 2>&1 &
    cli_pid=$!
    wait_for 30 grep -q 'Downloading data to device\.\.\.$' /tmp/upgrade-stop.log
    sleep 0.5
    kill -TERM "$cli_pid" 2>/dev/null
    wait "$cli_pid"
    stop_status=$?
    if [ "$stop_status" = 143 ] && grep -q '   Interrupted$' /tmp/upgrade-stop.log \
        && grep -q '  interrupted  ' /tmp/upgrade-stop.log && ! grep -q 'Update Completed!$' /tmp/upgrade-stop.log; then
        pass upgrade-stopped-by-sigterm
    else
        fail upgrade-stopped-by-sigterm "status $stop_status"
        show /tmp/upgrade-stop.log
    fi
    $CLI upgrade /tmp/new.hex > /tmp/upgrade-after-stop.log 2>&1
    again_status=$?
    if [ "$again_status" = 0 ] && grep -q '     > Version: 100 B0000100$' /tmp/upgrade-after-stop.log \
        && grep -q '   Version: 101 B0000101$' /tmp/upgrade-after-stop.log; then
        pass upgrade-again-after-sigterm
    else
        fail upgrade-again-after-sigterm "status $again_status"
        show /tmp/upgrade-after-stop.log
        show /tmp/uhid-stop.log
    fi
else
    fail device-created-for-stop "no hidraw node"
fi
stop_uhid /tmp/uhid-stop.log stopped-upgrade

# ---- three devices at once -------------------------------------------------------------------------
# Three devices with their own addresses and layouts; one file of version 0x102 fits all three.
# kestrove-cli upgrades them together and says per device.
wait_for 10 gone || fail three-devices-at-once "the device of the last test is still there"
$UHID --address 112233445566 --layout type0-ss0000 --latency 2 --reboot-away 1500 > /tmp/uhid-a.log 2>&1 &
uhid_a=$!
$UHID --address 00:1A:7D:DA:71:21 --layout type0-ss0100 --latency 2 --reboot-away 1500 > /tmp/uhid-b.log 2>&1 &
uhid_b=$!
$UHID --address 001a7dda7122 --layout type0-ss0000 --latency 2 --reboot-away 1500 > /tmp/uhid-c.log 2>&1 &
uhid_c=$!
three_ready() {
    [ "$(grep -l '^HID_ID=0005:00000A5C:00004502$' /sys/class/hidraw/hidraw*/device/uevent 2>/dev/null | wc -l)" -ge 3 ] &&
        grep -q started /tmp/uhid-a.log && grep -q started /tmp/uhid-b.log && grep -q started /tmp/uhid-c.log
}
if wait_for 20 three_ready; then
    echo "  three devices at $(seconds)s"
    # Under a time limit: a run that never ends fails here with what it printed and where its threads wait.
    $CLI upgrade /tmp/newer.hex --all --json > /tmp/three.json 2> /tmp/three.err &
    three_pid=$!
    if ! wait_for 150 sh -c "! kill -0 $three_pid"; then
        for task in /proc/$three_pid/task/*; do
            echo "  thread ${task##*/}: $(cat "$task/wchan" 2>/dev/null) syscall $(cut -d' ' -f1 "$task/syscall" 2>/dev/null)"
            sed 's/^/    /' "$task/stack" 2>/dev/null | head -12
        done
        kill -9 "$three_pid"
    fi
    wait "$three_pid"
    three_status=$?
    echo "  three upgrades ended at $(seconds)s with status $three_status"
    # Each result record, field by field (keys in any order): device, address, versions, status, exit.
    field() { echo "$1" | sed -n "s/.*\"$2\":\([^,}]*\).*/\1/p"; }
    results=$(grep '"event":"result"' /tmp/three.json)
    good=0
    for address in 112233445566 001A7DDA7121 001A7DDA7122; do
        record=$(echo "$results" | grep "\"address\":\"$address\"")
        if [ "$(echo "$record" | grep -c .)" = 1 ] && [ "$(field "$record" status)" = '"upgraded"' ] &&
            [ "$(field "$record" exit)" = 0 ] && [ "$(field "$record" version)" = '"102 B0000102"' ] &&
            echo "$(field "$record" device)" | grep -qE '^"/dev/hidraw[0-9]+#HID#vid_0a5c&pid_4502&col02"$'; then
            good=$((good + 1))
            echo "  $address: $(field "$record" former_version) -> $(field "$record" version) in $(field "$record" seconds) s"
        else
            echo "  $address: $record"
        fi
    done
    others=$(grep -v -c -E '^\{"address":"[0-9A-F]{12}",.*\}$' /tmp/three.json)
    if [ "$three_status" = 0 ] && [ "$good" = 3 ] && [ "$(echo "$results" | grep -c .)" = 3 ] && [ "$others" = 0 ] \
        && ! [ -s /tmp/three.err ]; then
        pass three-devices-at-once
    else
        fail three-devices-at-once "status $three_status, $good good result records, $others other lines"
        show /tmp/three.err
        tail -20 /tmp/three.json | sed 's/^/  | /'
        for log in /tmp/uhid-a.log /tmp/uhid-b.log /tmp/uhid-c.log; do tail -5 "$log" | sed 's/^/  | /'; done
    fi
else
    fail three-devices-at-once "the three devices did not come up"
    show /tmp/uhid-a.log
    show /tmp/uhid-b.log
    show /tmp/uhid-c.log
fi
kill "$uhid_a" "$uhid_b" "$uhid_c" 2>/dev/null
wait "$uhid_a" 2>/dev/null
wait "$uhid_b" 2>/dev/null
wait "$uhid_c" 2>/dev/null

# ---- the recordings, for the host to replay ----------------------------------------------------------
emit_file /tmp/upgrade.json kernel-upgrade.json
emit_file /tmp/devices.json kernel-devices.json
emit_file /tmp/upgrade-cut.json kernel-upgrade-power-cut.json
exit 0

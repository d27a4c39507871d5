#!/bin/sh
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

# The device types F24 every 15 ms and answers each request 2 ms late, so key reports arrive while
# the host waits for its answers.
$UHID --type-keys 15 --latency 2 --reboot-away 1500 > /tmp/uhid.log 2>&1 &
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
# Each interface is a path line and a details line; prints "PATH<TAB>DETAILS".
devices_table() { awk '/^\/dev\// { path = $0; next } path != "" { print path "\t" $0; path = "" }' "$1"; }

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
$CLI upgrade /tmp/new.hex > /tmp/upgrade.log 2>&1
upgrade_status=$?
echo "  upgrade ended at $(seconds)s with status $upgrade_status"

if [ "$upgrade_status" = 0 ] && grep -q 'Update Completed!$' /tmp/upgrade.log; then
    pass upgrade-completed
else
    fail upgrade-completed "no \"Update Completed!\" (status $upgrade_status)"
    show /tmp/upgrade.log
    show /tmp/uhid.log
fi

# Key reports reached the host while it had the device open for the upgrade, and none was taken for
# an answer (one would have failed its exchange).
session=$(grep 'reboot: leaving' /tmp/uhid.log | head -1)
keys=$(echo "$session" | sed -n 's/.*while open: \([0-9]*\) requests, \([0-9]*\) key reports.*/\2/p')
requests=$(echo "$session" | sed -n 's/.*while open: \([0-9]*\) requests, \([0-9]*\) key reports.*/\1/p')
if [ -n "$keys" ] && [ "$keys" -gt 0 ] && [ "$requests" -gt 100 ]; then
    pass keys-typed-during-upgrade
    echo "  $requests requests and $keys key reports while the upgrade had the device open"
else
    fail keys-typed-during-upgrade "no reboot line with requests and key reports: '$session'"
fi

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
first_version=$(grep '^ Version: ' /tmp/upgrade.log | head -1)
last_version=$(grep '^ Version: ' /tmp/upgrade.log | tail -1)
if echo "$first_version" | grep -q ' B0000100$' && echo "$last_version" | grep -q ' B0000101$'; then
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

kill "$uhid_pid" 2>/dev/null
wait "$uhid_pid" 2>/dev/null
if grep -q '^kestrove-uhid: ended: ' /tmp/uhid.log; then
    pass uhid-ended-cleanly
    grep '^kestrove-uhid: ended: ' /tmp/uhid.log | sed 's/^/  /'
else
    fail uhid-ended-cleanly "kestrove-uhid did not end on SIGTERM"
    show /tmp/uhid.log
fi
exit 0

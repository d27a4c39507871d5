#!/bin/sh
# SPDX-License-Identifier: MIT
# The tests of the Wine VM, in the host's system with udevd running. One line per test:
#   KESTROVE-VM-TEST: PASS name   or   KESTROVE-VM-TEST: FAIL name: why
# kestrove-uhid makes the emulated device through /dev/uhid with its command collection alone (Wine 8 shows
# a device only by its first top-level collection); Wine's HID bridge gives it to the Windows programs,
# which reach it through SetupAPI and hid.dll. The share's config names the programs.
S=/tmp/share
. "$S/config"
K=/tmp/kestrove
mkdir -p "$K"
cd "$K" || exit 1

pass() { echo "KESTROVE-VM-TEST: PASS $1"; }
fail() { echo "KESTROVE-VM-TEST: FAIL $1: $2"; }
show() { echo "  --- $1"; sed 's/^/  | /' "$1"; }
seconds() { cut -d' ' -f1 /proc/uptime; }
since() { awk -v now="$(seconds)" -v then="$1" 'BEGIN { printf "%.1f", now - then }'; }

# wait_for SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds; false when SECONDS have passed
# (by the clock: a Windows program's start may take long under emulation).
wait_for() {
    deadline=$(awk -v now="$(seconds)" -v limit="$1" 'BEGIN { print now + limit }')
    shift
    while :; do
        "$@" 2>/dev/null && return 0
        awk -v now="$(seconds)" -v deadline="$deadline" 'BEGIN { exit !(now >= deadline) }' && return 1
        sleep 0.1
    done
}

# The programs beside their settings: the example ids, the command collection's usage.
for program in $UHID $LINUX_CLI $PROBE_EXE $CLI_EXE; do cp "$S/$program" "$K/"; done
cat > "$K/setting.ini" <<'EOF'
[Device]
VendorID=0A5C
ProductID=4502
UsagePage=1
Usage=3
ShowDetails=0
IgnoreLowBatLevel=0
EOF
UHID="$K/$UHID"
LINUX_CLI="$K/$LINUX_CLI"

# ---- Wine ------------------------------------------------------------------------------------------
. "$S/vm-wine-common.sh"
wine_up || exit 0

# ---- the device ------------------------------------------------------------------------------------
if [ -c /dev/uhid ]; then pass uhid-device-file; else
    fail uhid-device-file "no /dev/uhid"
    exit 0
fi
"$UHID" --write-hex "$K/new.hex" --layout type0-ss0000 --version 101 || fail firmware-file-written "--write-hex failed"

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
gone() { ! hidraw_of_device > /dev/null; }

# start_device LOG: kestrove-uhid with the command collection alone; true when its node is there.
start_device() {
    "$UHID" --settings "$K/setting.ini" --collections command --latency 2 --reboot-away 1500 > "$1" 2>&1 &
    uhid_pid=$!
    wait_for 20 sh -c "grep -q started '$1'" && wait_for 10 hidraw_of_device > /dev/null
}
stop_device() {
    kill "$uhid_pid" 2> /dev/null
    wait "$uhid_pid" 2> /dev/null
    wait_for 10 gone || fail device-gone "the device's node is still there"
}

if start_device "$K/uhid.log"; then
    pass device-created
else
    fail device-created "no hidraw node with HID_ID 0005:00000A5C:00004502"
    show "$K/uhid.log"
    exit 0
fi

# ---- the Windows HID layer's own look: found by FindDevice, three exchanges ---------------------------
# Wine's bridge adds the device a moment after udev has it: the probe is asked until it finds it.
probe() {
    wine "$K/$PROBE_EXE" > "$K/probe.raw" 2>&1
    status=$?
    tr -d '\r' < "$K/probe.raw" > "$K/probe.log"
    return $status
}
if [ -n "$PROBE_EXE" ]; then
    probe_started=$(seconds)
    if wait_for "$FIRST_WINE_LIMIT" probe; then
        pass hid-layer-finds-the-device
        sed 's/^/  /' "$K/probe.log"
        echo "  found after $(since "$probe_started") s"
    else
        fail hid-layer-finds-the-device "the probe did not find the device or an exchange failed"
        show "$K/probe.log"
    fi
    if grep -q "^probe: name 1 'Kestrove Remote'; version 1 '100 B0000100'; information 1 .* address 112233445566$" \
        "$K/probe.log"; then
        pass hid-layer-exchanges-reports
    else
        fail hid-layer-exchanges-reports "name, version or information not as the device has them"
    fi
fi

# ---- kestrove-cli.exe ------------------------------------------------------------------------------
check_devices() {  # check_devices LOG TAG BUILD: the command collection listed, matching, with its build
    log=$1 tag=$2 build=$3
    if ! cli_exe "$log" devices; then
        fail "devices-$tag" "kestrove-cli.exe devices failed"
        show "$log"
        return
    fi
    matching=$(devices_table "$log" | grep 'MATCHES setting.ini')
    if [ "$(printf '%s\n' "$matching" | grep -c .)" = 1 ] \
        && printf '%s\n' "$matching" | grep -qi '^\\\\?\\hid#vid_0a5c&pid_4502' \
        && printf '%s\n' "$matching" | grep -q 'usage page 0x0001 usage 0x0003  input 42 output 42  MATCHES setting.ini'; then
        pass "devices-$tag-lists-the-device"
        printf '  %s\n' "$matching"
    else
        fail "devices-$tag-lists-the-device" "not one matching interface with 42/42"
        show "$log"
    fi
    versions=$(grep '^ Version: ' "$log")
    if [ "$(echo "$versions" | grep -c .)" = 1 ] && echo "$versions" | grep -q " $build\$"; then
        pass "devices-$tag-information-block"
    else
        fail "devices-$tag-information-block" "expected one information block with build $build"
        show "$log"
    fi
}

if [ -n "$CLI_EXE" ]; then
    check_devices "$K/devices-before.log" before B0000100

    echo "  upgrade starts at $(seconds)s"
    # Every 50 ms sleep of a process in the VM that wakes over 0.1 s late, as "UPTIME LATENESS" in seconds:
    # transfers past their limit while sleepers wake that late are the host starving the VM of processor.
    python3 -c 'import time
while True:
    t = time.monotonic(); time.sleep(0.05); late = time.monotonic() - t - 0.05
    if late > 0.1: print("%.2f %.3f" % (time.clock_gettime(time.CLOCK_BOOTTIME), late), flush=True)' \
        > "$K/upgrade-late-wakes.log" 2>&1 &
    ticker_pid=$!
    cli_exe "$K/upgrade.log" upgrade new.hex --record "$K/upgrade-record.json"
    upgrade_status=$?
    kill "$ticker_pid"
    echo "  upgrade ended at $(seconds)s with status $upgrade_status"
    python3 "$S/vm-transfer-times.py" "$K/upgrade-record.json" "$K/upgrade-late-wakes.log"
    cp "$K/upgrade-record.json" "$K/upgrade-late-wakes.log" "$S/" 2>/dev/null
    if [ "$upgrade_status" = 0 ] && grep -q 'Update Completed!$' "$K/upgrade.log"; then
        pass upgrade-completed
    else
        fail upgrade-completed "no \"Update Completed!\" (status $upgrade_status)"
        show "$K/upgrade.log"
        show "$K/uhid.log"
    fi
    if wait_for 30 grep -q 'power-up: boots version 0x101 ' "$K/uhid.log" && grep -q 'reboot: back' "$K/uhid.log"; then
        pass rebooted-into-new-firmware
    else
        fail rebooted-into-new-firmware "kestrove-uhid did not boot version 0x101"
        show "$K/uhid.log"
    fi
    first_version=$(grep '^112233445566  [0-9:]*     > Version: ' "$K/upgrade.log" | head -1)
    last_version=$(grep '^112233445566   Version: ' "$K/upgrade.log" | tail -1)
    if echo "$first_version" | grep -q ' B0000100$' && echo "$last_version" | grep -q ' B0000101$'; then
        pass upgrade-reports-new-version
        echo "  before:$first_version; after:$last_version"
    else
        fail upgrade-reports-new-version "versions in the log: '$first_version' then '$last_version'"
        show "$K/upgrade.log"
    fi
    check_devices "$K/devices-after.log" after B0000101
fi
stop_device

# ---- a removal during the download, as on Linux ----------------------------------------------------------
# The device process is killed while the upgrade writes (its uhid device goes at once, as when the power
# fails): first under the Linux program, then under kestrove-cli.exe. Both end with the same status and
# the same lines, but for times, paths and how far the download got.
cut_run() {  # cut_run TAG COMMAND...: the upgrade cut by a removal; its log in $K/cut-TAG.log
    tag=$1
    shift
    start_device "$K/uhid-cut-$tag.log" || { fail "device-created-for-cut-$tag" "no hidraw node"; return; }
    "$@" upgrade new.hex > "$K/cut-$tag.raw" 2>&1 &
    cli_pid=$!
    wait_for "$FIRST_WINE_LIMIT" grep -q 'Downloading data to device\.\.\.' "$K/cut-$tag.raw"
    sleep 0.5
    kill -9 "$uhid_pid" 2> /dev/null
    wait "$uhid_pid" 2> /dev/null
    if ! wait_for 120 sh -c "! kill -0 $cli_pid"; then
        fail "cut-$tag-ends" "the upgrade did not end within 120 s of the removal"
        kill -9 "$cli_pid"
    fi
    wait "$cli_pid"
    echo "$?" > "$K/cut-$tag.status"
    tr -d '\r' < "$K/cut-$tag.raw" > "$K/cut-$tag.log"
    wait_for 10 gone || fail device-gone "the device's node is still there"
}
# The lines of a log without times, paths, seconds and progress (how far the download got varies); the
# table's path column goes too (a Windows path leaves it out where it does not fit).
cut_lines() {
    grep -v -e '-- progress ' -e '^$' "$1" | sed -E \
        -e 's/^(112233445566  )[0-9]{2}:[0-9]{2}:[0-9]{2} /\1TIME /' \
        -e 's#(/dev/hidraw[0-9]+|\\\\\?\\hid)[^ ]*#PATH#I' \
        -e 's/ +[0-9]+\.[0-9]+$/ SECONDS/' -e 's/  +/  /g' \
        -e 's/^address  path  /address  /' -e 's/^([0-9A-F]{12}  )PATH  ([0-9]+ B)/\1\2/'
}
if [ -n "$CLI_EXE" ]; then
    cut_run linux "$LINUX_CLI"
    cut_run windows wine "$K/$CLI_EXE"
    linux_status=$(cat "$K/cut-linux.status") windows_status=$(cat "$K/cut-windows.status")
    if [ "$linux_status" = 1 ] && [ "$windows_status" = "$linux_status" ] \
        && ! grep -q 'Update Completed!' "$K/cut-windows.log"; then
        pass removal-mid-transfer-ends-with-the-linux-status
    else
        fail removal-mid-transfer-ends-with-the-linux-status "status $windows_status under Wine, $linux_status on Linux"
    fi
    cut_lines "$K/cut-linux.log" > "$K/cut-linux.lines"
    cut_lines "$K/cut-windows.log" > "$K/cut-windows.lines"
    if grep -q 'Downloading data to device\.\.\.' "$K/cut-linux.lines" \
        && cmp -s "$K/cut-linux.lines" "$K/cut-windows.lines"; then
        pass removal-mid-transfer-logs-the-linux-lines
        sed 's/^/  /' "$K/cut-windows.lines"
    else
        fail removal-mid-transfer-logs-the-linux-lines "the lines differ (Linux, then Wine)"
        diff "$K/cut-linux.lines" "$K/cut-windows.lines" | sed 's/^/  | /'
        show "$K/cut-windows.log"
    fi
fi

# ---- two Kestrove programs on one device -------------------------------------------------------------
# While kestrove-cli.exe upgrades the device, a second kestrove-cli.exe is refused the device with the
# Linux program's line and status, and the upgrade completes: the interface's named mutex keeps the second
# one from reading the first one's answers.
if [ -n "$CLI_EXE" ]; then
    if start_device "$K/uhid-two.log"; then
        wine "$K/$CLI_EXE" upgrade new.hex --record "$K/two-upgrade-record.json" > "$K/two-upgrade.raw" 2>&1 &
        upgrade_pid=$!
        wait_for "$FIRST_WINE_LIMIT" grep -q 'Downloading data to device\.\.\.' "$K/two-upgrade.raw"
        cli_exe "$K/two-check.log" check new.hex
        check_status=$?
        wait "$upgrade_pid"
        upgrade_status=$?
        tr -d '\r' < "$K/two-upgrade.raw" > "$K/two-upgrade.log"
        python3 "$S/vm-transfer-times.py" "$K/two-upgrade-record.json"
        cp "$K/two-upgrade-record.json" "$S/" 2>/dev/null
        if [ "$check_status" = 1 ] && grep -q 'The device is in use by another Kestrove program!$' "$K/two-check.log"; then
            pass second-program-refused-the-device
        else
            fail second-program-refused-the-device "kestrove-cli.exe check ended with status $check_status"
            show "$K/two-check.log"
        fi
        if [ "$upgrade_status" = 0 ] && grep -q 'Update Completed!$' "$K/two-upgrade.log"; then
            pass upgrade-beside-a-refused-program-completes
        else
            fail upgrade-beside-a-refused-program-completes "status $upgrade_status"
            show "$K/two-upgrade.log"
        fi
        stop_device
    else
        fail device-created-for-two-programs "no hidraw node"
    fi
fi
exit 0

# SPDX-License-Identifier: MIT
# The LE cases of the Bluetooth VM (HID over GATT), sourced by vm-bt-tests.sh after its BR/EDR cases,
# with its helpers. kestrove-bt-peripheral serves the HID service from its own ATT server on the
# peripheral's controller and advertises through bluetoothd; the host finds it by LE discovery, pairs and
# trusts it, and bluetoothd's HOG plugin makes its uhid node. A reboot drops the link and the
# advertisement; the host's auto-connect brings the device back when it advertises again.
# Until LE is declared working (LE_REQUIRED=1 in the config) its results are reported as LE-PROBE lines,
# which neither pass nor fail the test.

le_pass() { if [ -n "$LE_REQUIRED" ]; then pass "$1"; else echo "KESTROVE-VM-LE-PROBE: PASS $1"; fi; }
le_fail() { if [ -n "$LE_REQUIRED" ]; then fail "$1" "$2"; else echo "KESTROVE-VM-LE-PROBE: FAIL $1: $2"; fi; }

# le_setup: the bond of the BR/EDR cases dropped on both sides, the LE device started, found, paired and
# trusted, and its HOG node there. False (with the evidence shown) when any of it fails.
le_setup() {
    $BLUEZ agent > "$K/agent-le.log" 2>&1 &
    agent_pid=$!
    $BLUEZ remove "$H" "$DEV" 2>/dev/null
    $BLUEZ remove "$P" "$HOST" 2>/dev/null
    # An LE-only device: with BR/EDR on, its advertisements say it has BR/EDR too, and the host's
    # bluetoothd pairs and connects it over BR/EDR.
    for setting in "power off" "bredr off" "power on"; do btmgmt --index "${P#hci}" $setting > /dev/null 2>&1; done
    btmon -w "$K/btmon-le.snoop" > /dev/null 2>&1 &
    btmon_pid=$!
    "$PERIPHERAL" --address "$DEV" --settings "$K/setting.ini" --transport le --adapter "$P" "$@" \
        > "$K/peripheral-le.log" 2>&1 &
    peripheral_pid=$!
    plog=$K/peripheral-le.log
    if wait_for 20 grep -q 'ATT server listening' "$K/peripheral-le.log"; then
        le_pass le-att-server-listening
    else
        le_fail le-att-server-listening "no ATT listener on the peripheral's controller"
        show "$K/peripheral-le.log"
        return 1
    fi
    started=$(seconds)
    if $BLUEZ find "$H" "$DEV" le 30 && $BLUEZ pair "$H" "$DEV" && $BLUEZ trust "$H" "$DEV" yes; then
        le_pass le-paired-and-trusted
        echo "  LE: found, paired and trusted in $(since "$started") s"
    else
        le_fail le-paired-and-trusted "LE discovery, pairing or trust failed"
        $BLUEZ show "$H" "$DEV" | sed 's/^/  | /'
        show "$K/peripheral-le.log"
        return 1
    fi
    wait_for 20 node_there || busctl call org.bluez "$DEV_PATH" org.bluez.Device1 Connect --timeout=60 > /dev/null 2>&1
    if wait_for 20 node_there; then
        uevent=/sys/class/hidraw/$(basename "$(hidraw_of_device)")/device/uevent
        sed 's/^/  /' "$uevent"
        if grep -qi "^HID_UNIQ=$DEV\$" "$uevent"; then
            le_pass le-hog-node-of-the-peripheral
        else
            le_fail le-hog-node-of-the-peripheral "HID_UNIQ is not the peripheral's address"
        fi
        return 0
    fi
    le_fail le-hog-node-of-the-peripheral "no HOG node with the peripheral's ids"
    $BLUEZ show "$H" "$DEV" | sed 's/^/  | /'
    show "$K/peripheral-le.log"
    grep -iE 'hog|gatt|input' "$K/bluetoothd.log" | tail -40 | sed 's/^/  | /'
    return 1
}

le_devices() {
    if $CLI devices > "$K/devices-le.log" 2>&1 \
        && grep -q 'usage page 0x0001 usage 0x0003  input 42 output 42  MATCHES setting.ini' "$K/devices-le.log" \
        && grep -q "^ Version: .* B0000100\$" "$K/devices-le.log" \
        && grep -qi "$DEV_DIGITS" "$K/devices-le.log" && grep -q 'Kestrove Remote' "$K/devices-le.log" \
        && grep -A2 'with their HID node here:' "$K/devices-le.log" | grep -q "^  $DEV  Kestrove Remote\$" \
        && grep -A2 'with their HID node here:' "$K/devices-le.log" | grep -q '^    paired, bonded, trusted, not blocked, connected'; then
        le_pass le-devices-lists-the-bluetooth-device
    else
        le_fail le-devices-lists-the-bluetooth-device "no matching 42/42 collection with name, version 0x100 and the address, or no BlueZ state"
    fi
    show "$K/devices-le.log"
}

# le_upgrade_run LOG HEX [OPTIONS]: upgrade; when the run ends on a time-out with the device still there
# (the emulated machine stalled past the program's read limit: seen under load, see README.md), the same
# upgrade once more. The stall is shown, its log kept as LOG.stalled.
le_upgrade_run() {
    upgrade "$@"
    if [ "$status" = 1 ] && grep -q 'Error - Timeout!$' "$1" && node_there; then
        echo "  STALL: $(basename "$1") ended on a time-out: $(grep -v progress "$1" | grep -B1 'Error - Timeout!' | head -1)"
        mv "$1" "$1.stalled"
        upgrade "$@"
    fi
}

le_upgrade() {
    le_upgrade_run "$K/upgrade-le.log" "$K/new-101.hex" --record "$K/upgrade-le.json"
    if [ "$status" = 0 ] && upgraded "$K/upgrade-le.log" 101; then
        le_pass le-upgrade-upgraded
    else
        le_fail le-upgrade-upgraded "no \"Update Completed!\" and upgraded with version 101 (status $status)"
        show "$K/upgrade-le.log"
    fi
    grep -v progress "$K/upgrade-le.log" | tail -12 | sed 's/^/  | /'
    if grep -q 'power-up: boots version 0x101 ' "$K/peripheral-le.log" \
        && [ "$(grep -c '^kestrove-bt-peripheral: link up' "$K/peripheral-le.log")" -ge 2 ]; then
        le_pass le-device-back-through-auto-connect-with-new-version
    else
        le_fail le-device-back-through-auto-connect-with-new-version "no second link after the power-up into 0x101"
    fi
    show "$K/peripheral-le.log"
    le_took=$took
    le_requests=$(sed -n 's/.*reboot after request \([0-9]*\):.*/\1/p' "$K/peripheral-le.log" | head -1)
}

le_power_cut() {
    kill "$peripheral_pid" 2>/dev/null
    wait "$peripheral_pid" 2>/dev/null
    "$PERIPHERAL" --address "$DEV" --settings "$K/setting.ini" --transport le --adapter "$P" \
        --power-cut-at 300 --power-cut-away 1500 > "$K/peripheral-le-cut.log" 2>&1 &
    peripheral_pid=$!
    plog=$K/peripheral-le-cut.log
    if ! wait_for 40 sh -c "grep -q '^kestrove-bt-peripheral: link up' '$plog'" || ! wait_for 20 node_there; then
        le_fail le-power-cut-mid-transfer-fails "the restarted LE peripheral did not come back"
        show "$plog"
        return
    fi
    upgrade "$K/upgrade-le-cut.log" "$K/new-101.hex"
    if [ "$status" = 1 ] && ! grep -q 'Update Completed!' "$K/upgrade-le-cut.log" \
        && grep -qE "^$DEV_DIGITS  .*  failed +[0-9.]+\$" "$K/upgrade-le-cut.log"; then
        le_pass le-power-cut-mid-transfer-fails
    else
        le_fail le-power-cut-mid-transfer-fails "status $status"
        show "$K/upgrade-le-cut.log"
    fi
    if wait_for 30 sh -c "[ \$(grep -c '^kestrove-bt-peripheral: link up' '$plog') -ge 2 ]" && wait_for 20 node_there \
        && [ "$(grep -c 'power-up: boots version 0x100 ' "$plog")" = 2 ]; then
        le_pass le-power-cut-device-boots-its-old-firmware
    else
        le_fail le-power-cut-device-boots-its-old-firmware "no second power-up into version 0x100 and link"
    fi
    le_upgrade_run "$K/upgrade-le-again.log" "$K/new-101.hex"
    if [ "$status" = 0 ] && upgraded "$K/upgrade-le-again.log" 101; then
        le_pass le-second-upgrade-after-the-power-cut-upgraded
    else
        le_fail le-second-upgrade-after-the-power-cut-upgraded "status $status"
        show "$K/upgrade-le-again.log"
    fi
    show "$plog"
}

le_figures() {
    [ -n "$le_requests" ] || { echo "  FIGURES le: no upgrade reached the reset"; return; }
    echo "  FIGURES le: upgrade $le_took s, $le_requests exchanges"
    # The link's round trip at the host's controller: the median from an output report's write leaving
    # to the notification answering it (btmon's timestamps).
    rtt=$(awk -v h="[$H]" '
        function secs(t, p) { split(t, p, ":"); return p[1] * 3600 + p[2] * 60 + p[3] }
        /ACL Data (TX|RX)/ { host = index($0, h) > 0; t = secs($NF) }
        host && /ATT: Write (Command|Request)/ { sent = t }
        host && /ATT: Handle Value Notification/ && sent != "" { printf "%.3f\n", (t - sent) * 1000; sent = "" }' \
        "$K/btmon-le.log" | sort -n | awk '{ a[NR] = $1 } END { if (NR) print a[int((NR + 1) / 2)] }')
    echo "  FIGURES le: link round trip (write to notification at the host's controller, median) $rtt ms"
    awk -v t="$le_took" -v n="$le_requests" -v r="$rtt" 'BEGIN { if (n > 0 && r > 0) printf "  FIGURES le: upgrade / link bound (exchanges x round trip) = %.2f\n", t * 1000 / (n * r) }'
    # How long each answer took to reach kestrove-cli (its recording), against its 1000 ms limit.
    sed -n 's/.*"op":"read".*"tookUs":\([0-9]*\).*/\1/p' "$K/upgrade-le.json" | sort -n | awk '{ a[NR] = $1 } END {
        if (NR) printf "  FIGURES le: answer waits (write to read, %d) median %.1f ms, 99th percentile %.1f ms, longest %.1f ms\n",
            NR, a[int((NR + 1) / 2)] / 1000, a[int(NR * 0.99)] / 1000, a[NR] / 1000 }'
}

le_cases() {
    kill "$peripheral_pid" "$agent_pid" 2>/dev/null
    wait "$peripheral_pid" 2>/dev/null
    if le_setup --reboot-away 1500; then
        le_devices
        le_upgrade
        le_power_cut
    fi
    kill "$peripheral_pid" "$agent_pid" "$btmon_pid" 2>/dev/null
    wait "$peripheral_pid" "$btmon_pid" 2>/dev/null
    btmon -t -r "$K/btmon-le.snoop" > "$K/btmon-le.log" 2>&1
    le_figures
    if [ -n "$LE_KEEP_LOGS" ]; then
        dmesg > "$K/dmesg-le.log"
        cp "$K/bluetoothd.log" "$K/btmon-le.log" "$K/dmesg-le.log" "$K"/peripheral-le*.log "$K"/upgrade-le*.* "$S/" 2>/dev/null
    fi
    echo "  LE: HCI and ATT traffic that matters (count, name)"
    grep -oE '(LE (Extended )?Advertising Report|LE (Extended )?Create Connection|LE (Enhanced )?Connection Complete|Disconnect Complete|SMP: Pairing [A-Za-z]+|Encryption Change|ATT: [A-Za-z ]+ (Request|Response|Command|Notification))[^(]*' \
        "$K/btmon-le.log" 2>/dev/null | sed 's/ *$//' | sort | uniq -c | sed 's/^/  | /'
}

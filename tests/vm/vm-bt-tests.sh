#!/bin/sh
# SPDX-License-Identifier: MIT
# The tests of the Bluetooth VM, in the host's system with a system bus. One line per test:
#   KESTROVE-VM-TEST: PASS name   or   KESTROVE-VM-TEST: FAIL name: why
# btvirt links virtual controllers (hci_vhci); the lower one is the host's, the other the peripheral's.
# kestrove-bt-peripheral runs the emulated device behind the peripheral's controller (its HID channels
# taken before bluetoothd starts, its SDP records served by bluetoothd); the host's bluetoothd pairs it,
# its input plugin connects it, and the kernel's HIDP gives kestrove-cli its hidraw node.
S=/tmp/share
. "$S/config"
K=/tmp/kestrove
mkdir -p "$K"
cd "$K" || exit 1
CLI=$K/kestrove-cli
PERIPHERAL=$K/kestrove-bt-peripheral
BLUEZ="/usr/bin/python3 $S/vm-bt-bluez.py"

pass() { echo "KESTROVE-VM-TEST: PASS $1"; }
fail() { echo "KESTROVE-VM-TEST: FAIL $1: $2"; }
show() { echo "  --- $1"; sed 's/^/  | /' "$1"; }
seconds() { cut -d' ' -f1 /proc/uptime; }
since() { awk -v now="$(seconds)" -v then="$1" 'BEGIN { printf "%.1f", now - then }'; }

# wait_for SECONDS COMMAND...: runs COMMAND every 0.2 s until it succeeds; false when SECONDS have passed.
wait_for() {
    deadline=$(awk -v now="$(seconds)" -v limit="$1" 'BEGIN { print now + limit }')
    shift
    while :; do
        "$@" 2>/dev/null && return 0
        awk -v now="$(seconds)" -v deadline="$deadline" 'BEGIN { exit !(now >= deadline) }' && return 1
        sleep 0.2
    done
}

for program in kestrove-cli kestrove-bt-peripheral; do cp "$S/$program" "$K/"; done
cp "$S"/*.hex "$K/"
cat > "$K/setting.ini" <<'EOF'
[Device]
VendorID=0A5C
ProductID=4502
UsagePage=1
Usage=3
ShowDetails=0
IgnoreLowBatLevel=0
EOF
# bluetoothd's own PnP record would give every controller BlueZ's ids: the peripheral brings its own.
mkdir -p "$K/etc"
cat > "$K/etc/main.conf" <<'EOF'
[General]
DeviceID = false
EOF

# ---- the controllers -------------------------------------------------------------------------------
started=$(seconds)
btvirt -l3 > "$K/btvirt.log" 2>&1 &
# "hciN ADDRESS" of each controller that came up (the first one's reset may time out: it is left out).
controllers() { btmgmt info 2>/dev/null | awk '/^hci[0-9]+:/ { h = $1; sub(":", "", h) } $1 == "addr" { print h, $2 }' | sort -V; }
two_controllers() { [ "$(controllers | grep -c .)" -ge 2 ]; }
if wait_for 40 two_controllers; then
    pass controllers-up
else
    fail controllers-up "fewer than two virtual controllers came up"
    controllers
    exit 0
fi
set -- $(controllers | head -2 | tr '\n' ' ')
H=$1 HOST=$2 P=$3 DEV=$4
DEV_DIGITS=$(echo "$DEV" | tr -d :)
echo "  host $H $HOST, peripheral $P $DEV, up after $(since "$started") s"

# start_peripheral LOG OPTIONS...: the device on the peripheral's controller (before bluetoothd starts,
# or once bluetoothd's input plugin has let go of the HID channels there).
start_peripheral() {
    plog=$1; shift
    "$PERIPHERAL" --address "$DEV" --settings "$K/setting.ini" "$@" > "$plog" 2>&1 &
    peripheral_pid=$!
}
# Wine 8 shows a device by its first top-level collection alone: the command collection comes first there.
first_collections=keyboard,command
[ -z "$WINE_ONLY" ] || first_collections=command,keyboard
[ -n "$LE_ONLY" ] || start_peripheral "$K/peripheral.log" --reboot-away 1500 --collections "$first_collections"
[ -n "$LE_ONLY" ] || wait_for 5 grep -q 'power-up' "$K/peripheral.log" || { fail peripheral-started "no power-up"; show "$K/peripheral.log"; exit 0; }

/usr/sbin/bluetoothd -n -d -f "$K/etc/main.conf" > "$K/bluetoothd.log" 2>&1 &
adapter_there() { busctl introspect org.bluez "/org/bluez/$1" org.bluez.Adapter1 > /dev/null 2>&1; }
wait_for 20 adapter_there "$P" || { fail bluetoothd-started "no adapter $P"; exit 0; }
$BLUEZ agent > "$K/agent.log" 2>&1 &
agent_pid=$!
# setp HCI NAME TYPE VALUE: sets an adapter property until it reads back so. Under load bluetoothd may
# refuse a first Powered while it still sets the controller up; each refusal goes to busctl.log.
setp() {
    expected="$3 $4"
    [ "$3" = s ] && expected="s \"$4\""
    busctl set-property org.bluez "/org/bluez/$1" org.bluez.Adapter1 "$2" "$3" "$4" 2>> "$K/busctl.log" &&
        [ "$(busctl get-property org.bluez "/org/bluez/$1" org.bluez.Adapter1 "$2" 2>> "$K/busctl.log")" = "$expected" ]
}
if wait_for 30 setp "$H" Powered b true && wait_for 30 setp "$P" Powered b true \
    && wait_for 10 setp "$P" Alias s "Kestrove Remote" && wait_for 10 setp "$P" DiscoverableTimeout u 0 \
    && wait_for 10 setp "$P" Discoverable b true; then
    pass adapters-powered
else
    fail adapters-powered "busctl refused"
    show "$K/busctl.log"
fi
wait_for 10 grep -q 'agent: registered' "$K/agent.log" || fail agent-registered "no agent"
DEV_PATH=/org/bluez/$H/dev_$(echo "$DEV" | tr : _)
device_property() { busctl get-property org.bluez "$DEV_PATH" org.bluez.Device1 "$1" 2>/dev/null | cut -d' ' -f2-; }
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
node_there() { n=$(hidraw_of_device) && [ -c "$n" ]; }
# upgrade LOG HEX [OPTIONS]: kestrove-cli upgrade of the device's node; sets status and took (seconds).
upgrade() {
    log=$1 hex=$2; shift 2
    t0=$(seconds)
    $CLI upgrade "$hex" --device "$(hidraw_of_device)" "$@" > "$log" 2>&1
    status=$?
    took=$(since "$t0")
    echo "  upgrade ($(basename "$log")) took $took s, status $status"
}
# upgraded LOG VERSION: the run ended upgraded, its log confirming the version the device came back with.
upgraded() {
    grep -q 'Update Completed!$' "$1" && grep -qiE "^$DEV_DIGITS  /dev/hidraw[0-9]+  .*  upgraded +[0-9.]+\$" "$1" \
        && grep -qi "^$DEV_DIGITS   Version: .* B0000$2\$" "$1"
}

# pair_and_connect: the first peripheral's records, pairing and trust, and its HIDP node; false if not.
pair_and_connect() {
if wait_for 10 grep -q 'SDP records registered' "$K/peripheral.log"; then
    pass sdp-records-registered
else
    fail sdp-records-registered "kestrove-bt-peripheral did not register its records"
    show "$K/peripheral.log"
fi

# ---- pairing ---------------------------------------------------------------------------------------
started=$(seconds)
if $BLUEZ find "$H" "$DEV" bredr 30 && $BLUEZ pair "$H" "$DEV" && $BLUEZ trust "$H" "$DEV" yes; then
    pass paired-and-trusted
    echo "  found, paired and trusted in $(since "$started") s"
else
    fail paired-and-trusted "discovery, pairing or trust failed"
    tail -40 "$K/bluetoothd.log"
    return 1
fi

# After pairing, bluetoothd connects the HID profile itself; else ask once.
if ! wait_for 10 node_there; then
    busctl call org.bluez "$DEV_PATH" org.bluez.Device1 Connect --timeout=60 > /dev/null 2>&1
fi
if wait_for 20 node_there; then
    uevent=/sys/class/hidraw/$(basename "$(hidraw_of_device)")/device/uevent
    if grep -qi "^HID_UNIQ=$DEV\$" "$uevent" && grep -q '^HID_NAME=Kestrove Remote$' "$uevent"; then
        pass hidp-node-of-the-peripheral
    else
        fail hidp-node-of-the-peripheral "HID_UNIQ or HID_NAME is not the peripheral's"
    fi
    sed 's/^/  /' "$uevent"
else
    fail hidp-node-of-the-peripheral "no hidraw node with HID_ID 0005:00000A5C:00004502"
    show "$K/peripheral.log"
    tail -60 "$K/bluetoothd.log"
    return 1
fi
}

# The BR/EDR cases; the LE ones follow (vm-bt-le-tests.sh), whatever these gave.
bredr_cases() {
pair_and_connect || return

# ---- kestrove-cli devices --------------------------------------------------------------------------
if $CLI devices > "$K/devices-before.log" 2>&1 \
    && grep -q 'usage page 0x0001 usage 0x0003  input 42 output 42  MATCHES setting.ini' "$K/devices-before.log" \
    && grep -q "^ Version: .* B0000100\$" "$K/devices-before.log" \
    && grep -qi "$DEV_DIGITS" "$K/devices-before.log" && grep -q 'Kestrove Remote' "$K/devices-before.log" \
    && grep -A2 'with their HID node here:' "$K/devices-before.log" | grep -q "^  $DEV  Kestrove Remote\$" \
    && grep -A2 'with their HID node here:' "$K/devices-before.log" | grep -q '^    paired, bonded, trusted, not blocked, connected'; then
    pass devices-lists-the-bluetooth-device
else
    fail devices-lists-the-bluetooth-device "no matching 42/42 collection with name, version 0x100 and the address, or no BlueZ state"
fi
show "$K/devices-before.log"
state="$(device_property Paired) $(device_property Bonded) $(device_property Trusted) $(device_property Connected)"
echo "  BlueZ: paired bonded trusted connected = $state"

# ---- the upgrade, the reboot, BlueZ's reconnection ----------------------------------------------------
upgrade "$K/upgrade.log" "$K/new-101.hex" --record "$K/upgrade.json"
if [ "$status" = 0 ] && upgraded "$K/upgrade.log" 101; then
    pass upgrade-over-bredr-upgraded
else
    fail upgrade-over-bredr-upgraded "no \"Update Completed!\" and upgraded with version 101 (status $status)"
    show "$K/upgrade.log"
fi
grep -v progress "$K/upgrade.log" | tail -12 | sed 's/^/  | /'
if grep -q 'power-up: boots version 0x101 ' "$K/peripheral.log" && grep -q 'reconnected to' "$K/peripheral.log"; then
    pass device-reconnected-by-itself-with-new-version
else
    fail device-reconnected-by-itself-with-new-version "the peripheral did not come back by itself with version 0x101"
fi
show "$K/peripheral.log"
# The figures: the exchanges of the upgrade, and the link's own round trip (L2CAP echo) as its bound.
requests=$(sed -n 's/.*reboot after request \([0-9]*\):.*/\1/p' "$K/peripheral.log" | head -1)
rtt=$(l2ping -i "$H" -c 20 "$DEV" 2>/dev/null | sed -n 's/.* time \([0-9.]*\)ms$/\1/p' | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
echo "  FIGURES bredr: upgrade $took s, $requests exchanges, link round trip (L2CAP echo, median of 20) $rtt ms"
awk -v t="$took" -v n="$requests" -v r="$rtt" 'BEGIN { if (n > 0 && r > 0) printf "  FIGURES bredr: upgrade / link bound (exchanges x round trip) = %.2f\n", t * 1000 / (n * r) }'

# ---- the window, offscreen, once -------------------------------------------------------------------------
if [ -n "$HAVE_WINDOW" ]; then
    cp "$S/kestrove_vm_window_upgrade" "$K/"
    mkdir -p /tmp/xdg && chmod 700 /tmp/xdg
    t0=$(seconds)
    QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp/xdg timeout 150 "$K/kestrove_vm_window_upgrade" "$K/setting.ini" \
        "$K/new-102.hex" 120 > "$K/window.log" 2>&1
    window_status=$?
    echo "  the window's upgrade took $(since "$t0") s, status $window_status"
    if [ "$window_status" = 0 ] && grep -q 'Update Completed!$' "$K/window.log" \
        && grep -q '^current	.*102' "$K/window.log" && grep -q '^former	.*101' "$K/window.log"; then
        pass window-upgrades-over-bredr
    else
        fail window-upgrades-over-bredr "status $window_status"
    fi
    grep -v '^$' "$K/window.log" | tail -14 | sed 's/^/  | /'
fi

# stop_peripheral: the device's process ends (its link with it), and its node goes.
stop_peripheral() {
    kill "$peripheral_pid" 2>/dev/null
    wait "$peripheral_pid" 2>/dev/null
    wait_for 15 sh -c '! ls /sys/class/hidraw/*/device/uevent 2>/dev/null | xargs -r grep -l "HID_ID=0005:00000A5C:00004502" | grep -q .'
}

# ---- the reset's answer lost with the link ------------------------------------------------------------
# The device drops its link as it takes the reset, before its answer leaves: the memory is committed, so
# the run goes on to wait for it, and it comes back upgraded.
stop_peripheral
start_peripheral "$K/peripheral-reset.log" --host "$HOST" --reset-drops-link yes --reboot-away 1500
if wait_for 30 node_there; then
    upgrade "$K/upgrade-reset.log" "$K/new-101.hex"
    if [ "$status" = 0 ] && upgraded "$K/upgrade-reset.log" 101 \
        && grep -q 'the link drops before the answer leaves' "$K/peripheral-reset.log"; then
        pass reset-answer-lost-with-the-link-still-upgraded
    else
        fail reset-answer-lost-with-the-link-still-upgraded "status $status"
        show "$K/upgrade-reset.log"
    fi
    show "$K/peripheral-reset.log"
else
    fail reset-answer-lost-with-the-link-still-upgraded "the restarted peripheral did not reconnect"
    show "$K/peripheral-reset.log"
fi

# ---- a power cut mid-transfer, then a second upgrade ---------------------------------------------------
stop_peripheral
start_peripheral "$K/peripheral-cut.log" --host "$HOST" --power-cut-at 300 --power-cut-away 1500
if wait_for 30 node_there; then
    upgrade "$K/upgrade-cut.log" "$K/new-101.hex"
    if [ "$status" = 1 ] && ! grep -q 'Update Completed!' "$K/upgrade-cut.log" \
        && grep -qE "^$DEV_DIGITS  .*  failed +[0-9.]+\$" "$K/upgrade-cut.log"; then
        pass power-cut-mid-transfer-fails
    else
        fail power-cut-mid-transfer-fails "status $status"
        show "$K/upgrade-cut.log"
    fi
    if wait_for 20 node_there && grep -q 'power cut at request 300' "$K/peripheral-cut.log" \
        && [ "$(grep -c 'power-up: boots version 0x100 ' "$K/peripheral-cut.log")" = 2 ]; then
        pass power-cut-device-boots-its-old-firmware
    else
        fail power-cut-device-boots-its-old-firmware "no second power-up into version 0x100, or no node"
    fi
    upgrade "$K/upgrade-again.log" "$K/new-101.hex"
    if [ "$status" = 0 ] && upgraded "$K/upgrade-again.log" 101; then
        pass second-upgrade-after-the-power-cut-upgraded
    else
        fail second-upgrade-after-the-power-cut-upgraded "status $status"
        show "$K/upgrade-again.log"
    fi
    show "$K/peripheral-cut.log"
else
    fail power-cut-mid-transfer-fails "the restarted peripheral did not reconnect"
    show "$K/peripheral-cut.log"
fi

# ---- untrusted, without an agent: the device's own reconnection is refused -----------------------------
# The device reconnects by itself and takes no connection from the host after its first link: untrusted
# and with no pairing agent to agree, BlueZ refuses it, our Device1.Connect cannot reach it, and the run
# ends unconfirmed with the remedy; `devices` gives the same remedy.
busctl set-property org.bluez "$DEV_PATH" org.bluez.Device1 Trusted b false
kill "$agent_pid" 2>/dev/null
wait "$agent_pid" 2>/dev/null
upgrade "$K/upgrade-untrusted.log" "$K/new-102.hex" --reconnect-timeout 12
if [ "$status" = 3 ] && grep -qE "^$DEV_DIGITS  .*  unconfirmed +[0-9.]+\$" "$K/upgrade-untrusted.log" \
    && grep -q "bluetoothctl trust $DEV" "$K/upgrade-untrusted.log"; then
    pass untrusted-upgrade-unconfirmed-with-the-remedy
else
    fail untrusted-upgrade-unconfirmed-with-the-remedy "status $status"
fi
grep -v progress "$K/upgrade-untrusted.log" | tail -8 | sed 's/^/  | /'
$CLI devices > "$K/devices-untrusted.log" 2>&1
if grep -q "$DEV" "$K/devices-untrusted.log" && grep -q 'not trusted' "$K/devices-untrusted.log" \
    && grep -q "bluetoothctl trust $DEV" "$K/devices-untrusted.log"; then
    pass devices-gives-the-untrusted-remedy
else
    fail devices-gives-the-untrusted-remedy "no state and remedy for $DEV"
    show "$K/devices-untrusted.log"
fi
show "$plog"

# ---- a device that does not reconnect by itself: our Device1.Connect -----------------------------------
# Its record says it does not reconnect (HIDReconnectInitiate false) and takes the host's connection
# (HIDNormallyConnectable true): BlueZ's reconnect mode is "host"; the run asks BlueZ to connect it.
stop_peripheral
$BLUEZ agent > "$K/agent2.log" 2>&1 &
agent_pid=$!
# A device put back into pairing mode forgets its host: both sides drop the bond.
$BLUEZ remove "$H" "$DEV"
$BLUEZ remove "$P" "$HOST"
start_peripheral "$K/peripheral-host.log" --reconnect no --connectable yes --reboot-away 1500
wait_for 10 grep -q 'SDP records registered' "$K/peripheral-host.log"
if $BLUEZ find "$H" "$DEV" bredr 30 && $BLUEZ pair "$H" "$DEV" && $BLUEZ trust "$H" "$DEV" yes; then :; else
    busctl call org.bluez "$DEV_PATH" org.bluez.Device1 Connect --timeout=60 > /dev/null 2>&1
fi
wait_for 10 node_there || busctl call org.bluez "$DEV_PATH" org.bluez.Device1 Connect --timeout=60 > /dev/null 2>&1
if wait_for 20 node_there; then
    mode=$(busctl get-property org.bluez "$DEV_PATH" org.bluez.Input1 ReconnectMode 2>/dev/null)
    echo "  Input1.ReconnectMode: $mode"
    upgrade "$K/upgrade-host.log" "$K/new-101.hex" --reconnect-timeout 30
    if [ "$status" = 0 ] && upgraded "$K/upgrade-host.log" 101 \
        && grep -q "Asking BlueZ to connect the device ($DEV)" "$K/upgrade-host.log" \
        && ! grep -q 'reconnected to' "$K/peripheral-host.log"; then
        pass host-reconnected-device-back-through-device1-connect
    else
        fail host-reconnected-device-back-through-device1-connect "status $status"
        show "$K/upgrade-host.log"
    fi
    grep -v progress "$K/upgrade-host.log" | tail -10 | sed 's/^/  | /'
    show "$K/peripheral-host.log"
else
    fail host-reconnected-device-back-through-device1-connect "the device did not connect after pairing again"
    show "$K/peripheral-host.log"
    tail -40 "$K/bluetoothd.log"
fi

kill "$peripheral_pid" "$agent_pid" 2>/dev/null

}
if [ -n "$WINE_ONLY" ]; then
    . "$S/vm-wine-common.sh"
    . "$S/vm-bt-wine-tests.sh"
    wine_cases
elif [ -z "$LE_ONLY" ]; then
    bredr_cases
fi
if [ -z "$WINE_ONLY" ] && [ -n "$LE_RUN$LE_ONLY$LE_REQUIRED" ]; then
    . "$S/vm-bt-le-tests.sh"
    le_cases
fi

# ---- LE between the two controllers: what btvirt carries (evidence, no verdict) -------------------------
# The peripheral's controller advertises (legacy advertising through mgmt); the host's scans for LE
# devices, then tries an LE connection by address without a scan. btmon shows the HCI traffic of both.
if [ -n "$LE_PROBE" ]; then
    btmon > "$K/btmon-le.log" 2>&1 &
    btmon_pid=$!
    $BLUEZ agent > "$K/agent-le.log" 2>&1 &
    agent_pid=$!
    sleep 1
    btmgmt --index "${P#hci}" advertising on > "$K/le.log" 2>&1
    timeout 20 btmgmt --index "${H#hci}" find -l >> "$K/le.log" 2>&1
    timeout 30 btmgmt --index "${H#hci}" pair -t 1 -c 3 "$DEV" >> "$K/le.log" 2>&1
    echo "pair ended with status $?" >> "$K/le.log"
    sleep 1
    kill "$btmon_pid" "$agent_pid" 2>/dev/null
    echo "  LE: the kernel's SMP (LE pairing) needs ECDH"
    dmesg | grep -iE 'ecdh|security requested|drbg' | sed 's/^/  | /'
    echo "  LE: mgmt's view"
    sed 's/^/  | /' "$K/le.log"
    echo "  LE: HCI commands and events that matter (count, name)"
    grep -oE '(LE Set (Extended )?(Advertising|Scan) Enable|LE (Extended )?Advertising Report|LE (Extended )?Create Connection|LE (Enhanced )?Connection Complete|Command Disallowed|Unknown Connection Identifier|SMP: Pairing [A-Za-z]+|LE Start Encryption|Encryption Change)[^(]*' \
        "$K/btmon-le.log" | sed 's/ *$//' | sort | uniq -c | sed 's/^/  | /'
fi
echo "  FIGURES whole VM run inside: $(seconds) s of uptime"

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
    log=$1; shift
    "$PERIPHERAL" --address "$DEV" --settings "$K/setting.ini" "$@" > "$log" 2>&1 &
    peripheral_pid=$!
}
start_peripheral "$K/peripheral.log" --reboot-away 1500 --leave-delay 0
wait_for 5 grep -q 'power-up' "$K/peripheral.log" || { fail peripheral-started "no power-up"; show "$K/peripheral.log"; exit 0; }

/usr/sbin/bluetoothd -n -d -f "$K/etc/main.conf" > "$K/bluetoothd.log" 2>&1 &
adapter_there() { busctl introspect org.bluez "/org/bluez/$1" org.bluez.Adapter1 > /dev/null 2>&1; }
wait_for 20 adapter_there "$P" || { fail bluetoothd-started "no adapter $P"; exit 0; }
$BLUEZ agent > "$K/agent.log" 2>&1 &
agent_pid=$!
setp() { busctl set-property org.bluez "/org/bluez/$1" org.bluez.Adapter1 "$2" "$3" "$4"; }
setp "$H" Powered b true && setp "$P" Powered b true && setp "$P" Alias s "Kestrove Remote" \
    && setp "$P" DiscoverableTimeout u 0 && setp "$P" Discoverable b true || fail adapters-powered "busctl refused"
if wait_for 10 grep -q 'SDP records registered' "$K/peripheral.log"; then
    pass sdp-records-registered
else
    fail sdp-records-registered "kestrove-bt-peripheral did not register its records"
    show "$K/peripheral.log"
fi
wait_for 10 grep -q 'agent: registered' "$K/agent.log" || fail agent-registered "no agent"

# ---- pairing ---------------------------------------------------------------------------------------
DEV_PATH=/org/bluez/$H/dev_$(echo "$DEV" | tr : _)
device_property() { busctl get-property org.bluez "$DEV_PATH" org.bluez.Device1 "$1" 2>/dev/null | cut -d' ' -f2-; }
started=$(seconds)
if $BLUEZ find "$H" "$DEV" bredr 30 && $BLUEZ pair "$H" "$DEV" && $BLUEZ trust "$H" "$DEV" yes; then
    pass paired-and-trusted
    echo "  found, paired and trusted in $(since "$started") s"
else
    fail paired-and-trusted "discovery, pairing or trust failed"
    tail -40 "$K/bluetoothd.log"
    exit 0
fi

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
    exit 0
fi

# ---- kestrove-cli devices --------------------------------------------------------------------------
if $CLI devices > "$K/devices-before.log" 2>&1 \
    && grep -q 'usage page 0x0001 usage 0x0003  input 42 output 42  MATCHES setting.ini' "$K/devices-before.log" \
    && grep -q "^ Version: .* B0000100\$" "$K/devices-before.log" \
    && grep -qi "$DEV_DIGITS" "$K/devices-before.log" && grep -q 'Kestrove Remote' "$K/devices-before.log"; then
    pass devices-lists-the-bluetooth-device
else
    fail devices-lists-the-bluetooth-device "no matching 42/42 collection with name, version 0x100 and the address"
fi
show "$K/devices-before.log"
state="$(device_property Paired) $(device_property Bonded) $(device_property Trusted) $(device_property Connected)"
echo "  BlueZ: paired bonded trusted connected = $state"

# ---- the upgrade, the reboot, BlueZ's reconnection ----------------------------------------------------
started=$(seconds)
$CLI upgrade "$K/new-101.hex" --device "$(hidraw_of_device)" --record "$K/upgrade.json" > "$K/upgrade.log" 2>&1
status=$?
echo "  upgrade took $(since "$started") s, status $status"
if [ "$status" = 0 ] && grep -q 'Update Completed!$' "$K/upgrade.log" \
    && grep -qiE "^$DEV_DIGITS  /dev/hidraw[0-9]+  .*  upgraded +[0-9.]+\$" "$K/upgrade.log"; then
    pass upgrade-over-bredr-upgraded
else
    fail upgrade-over-bredr-upgraded "no \"Update Completed!\" and upgraded (status $status)"
    $CLI replay "$K/upgrade.json" --list 2>&1 | tail -12
    cp "$K/upgrade.json" "$S/" 
fi
show "$K/upgrade.log"
if grep -q 'power-up: boots version 0x101 ' "$K/peripheral.log" && grep -q 'reconnected to' "$K/peripheral.log" \
    && grep -qi "^$DEV_DIGITS   Version: .* B0000101\$" "$K/upgrade.log"; then
    pass device-reconnected-with-new-version
else
    fail device-reconnected-with-new-version "the peripheral did not come back with version 0x101"
fi
show "$K/peripheral.log"

kill "$peripheral_pid" "$agent_pid" 2>/dev/null
echo "  whole run $(seconds) s"

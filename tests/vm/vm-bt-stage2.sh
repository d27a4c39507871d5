#!/bin/sh
# SPDX-License-Identifier: MIT
# PID 1 of the Bluetooth VM, second stage, in the host's own system (read-only) with /tmp, /run and /dev of
# the VM: a system bus, a writable /var/lib/bluetooth for bluetoothd's pairings, then vm-bt-tests.sh with a
# time limit; its output and status go to the share (/tmp/share) for the host. Powers off.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/tmp/home TMPDIR=/tmp LANG=C.UTF-8
share=/tmp/share
mkdir -p "$HOME"
. "$share/config"

say() { echo "$*" > /dev/console; }
uptime_s() { cut -d' ' -f1 /proc/uptime; }
say "KESTROVE-VM: in the host's system after $(uptime_s)s, kernel $(uname -r)"

mount -t tmpfs -o mode=700 tmpfs /var/lib/bluetooth || say "KESTROVE-VM: no tmpfs on /var/lib/bluetooth"
mkdir -p /run/dbus
dbus-daemon --system --fork --nopidfile || say "KESTROVE-VM: the system bus did not start"

# Wine's HID bridge hears of a node that comes later (after pairing, after a reboot) only from udevd.
[ -z "$WINE_ONLY" ] || /lib/systemd/systemd-udevd --daemon > "$share/udevd.log" 2>&1 || say "KESTROVE-VM: systemd-udevd did not start"

timeout -k 5 "$KESTROVE_VM_TEST_LIMIT" sh "$share/vm-bt-tests.sh" > "$share/tests.log" 2>&1
echo "$?" > "$share/tests.status"
say "KESTROVE-VM: tests ended after $(uptime_s)s with status $(cat "$share/tests.status")"
sync
echo o > /proc/sysrq-trigger
sleep 10

#!/bin/sh
# SPDX-License-Identifier: MIT
# PID 1 of the Wine VM, second stage, in the host's own system (read-only) with /tmp, /run and /dev of the
# VM: starts udevd (Wine's HID bridge follows its broadcasts of devices that arrive), runs vm-wine-tests.sh with a time limit,
# leaves its output and status in the share (/tmp/share) for the host, and powers off.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/tmp/home TMPDIR=/tmp LANG=C.UTF-8
share=/tmp/share
mkdir -p "$HOME"
. "$share/config"

say() { echo "$*" > /dev/console; }
uptime_s() { cut -d' ' -f1 /proc/uptime; }
say "KESTROVE-VM: in the host's system after $(uptime_s)s, kernel $(uname -r)"

# Only the devices made later matter (Wine's bridge lists those present itself): no trigger of the rest.
/lib/systemd/systemd-udevd --daemon > "$share/udevd.log" 2>&1 || say "KESTROVE-VM: systemd-udevd did not start"

timeout -k 5 "$KESTROVE_VM_TEST_LIMIT" sh "$share/vm-wine-tests.sh" > "$share/tests.log" 2>&1
echo "$?" > "$share/tests.status"
say "KESTROVE-VM: tests ended after $(uptime_s)s with status $(cat "$share/tests.status")"
sync
echo o > /proc/sysrq-trigger
sleep 10

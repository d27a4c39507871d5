#!/bin/busybox sh
# SPDX-License-Identifier: MIT
# PID 1 of the test VM: sets up a bare system (no udev daemon: devtmpfs makes the device nodes), loads
# the HID modules, runs the tests with a time limit, prints the summary line and powers off.
/bin/busybox --install -s /bin
export PATH=/opt/kestrove:/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
export LD_LIBRARY_PATH="$(cat /etc/library-path)"
export HOME=/tmp TMPDIR=/tmp

say() { echo "$*" > /dev/console; }
say "KESTROVE-VM: booted after $(cut -d' ' -f1 /proc/uptime)s, kernel $(uname -r)"

while read -r module; do
    [ -n "$module" ] || continue
    insmod "/lib/modules/$module" || say "KESTROVE-VM: insmod $module failed"
done < /etc/modules

# The tests print "KESTROVE-VM-TEST: PASS name" or "... FAIL name" per test; a test run that hangs or
# dies counts as one more failure.
limit=${KESTROVE_VM_TEST_LIMIT:-300}
{
    timeout "$limit" sh /opt/kestrove/vm-tests.sh
    echo "$?" > /tmp/tests.status
} 2>&1 | tee /tmp/tests.log > /dev/console

passed=$(grep -c '^KESTROVE-VM-TEST: PASS ' /tmp/tests.log)
failed=$(grep -c '^KESTROVE-VM-TEST: FAIL ' /tmp/tests.log)
status=$(cat /tmp/tests.status 2>/dev/null || echo none)
if [ "$status" != 0 ]; then
    say "KESTROVE-VM-TEST: FAIL test-run (the tests ended with status $status)"
    failed=$((failed + 1))
fi
say "KESTROVE-VM: tests ended after $(cut -d' ' -f1 /proc/uptime)s"
say "KESTROVE-VM-TEST: $passed passed, $failed failed"
sync
poweroff -f

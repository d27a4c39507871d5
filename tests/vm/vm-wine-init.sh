#!/bin/busybox sh
# SPDX-License-Identifier: MIT
# PID 1 of the Wine VM, first stage: loads the virtio, 9p and HID modules, mounts the host's root (shared
# read-only over virtio-9p) with fresh /dev, /proc, /sys, /run and /tmp, mounts the test's share (written
# by both sides) on /tmp/share and switches into the host's system, where the second stage goes on
# (kestrove.stage2=NAME on the kernel's command line, a script in the share; default vm-wine-stage2.sh).
# switch_root, not chroot: udevadm refuses to run in a chroot. The Bluetooth VM test boots it too.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

say() { echo "$*" > /dev/console; }
fail() {
    say "KESTROVE-VM-TEST: FAIL stage-one: $*"
    say "KESTROVE-VM-TEST: 0 passed, 1 failed"
    poweroff -f
}

while read -r module; do
    [ -n "$module" ] || continue
    # A module's own start-up check may fail on a loaded host (jitterentropy_rng times the processor):
    # up to five tries.
    tries=1
    until insmod "/lib/modules/$module"; do
        [ $tries -lt 5 ] || { say "KESTROVE-VM: insmod $module failed $tries times"; break; }
        tries=$((tries + 1))
    done
done < /etc/modules

new=/newroot
mkdir -p $new
# A large message size and a read cache: Wine reads many libraries from the share.
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=512000,cache=loose hostroot $new \
    || fail "the host's root did not mount over 9p"
[ -d $new/tmp ] && [ -d $new/dev ] && [ -d $new/run ] || fail "the host's root has no /tmp, /dev or /run"
mount -t tmpfs -o mode=1777 tmpfs $new/tmp
mount -t tmpfs -o mode=755 tmpfs $new/run
mkdir -p $new/tmp/share
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 share $new/tmp/share \
    || fail "the test's share did not mount over 9p"
stage2=vm-wine-stage2.sh
for word in $(cat /proc/cmdline); do
    case "$word" in kestrove.stage2=*) stage2=${word#kestrove.stage2=} ;; esac
done
[ -f "$new/tmp/share/$stage2" ] || fail "no $stage2 in the share"
mount --move /dev $new/dev
mkdir -p $new/dev/pts $new/dev/shm
mount -t devpts devpts $new/dev/pts
mount -t tmpfs -o mode=1777 tmpfs $new/dev/shm
mount --move /proc $new/proc
mount --move /sys $new/sys
exec switch_root $new /bin/sh "/tmp/share/$stage2"

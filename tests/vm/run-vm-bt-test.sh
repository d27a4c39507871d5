#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The upgrade over Bluetooth on a real kernel and a real BlueZ: boots the Debian kernel under qemu with
# the host's root shared read-only over virtio-9p (vm-wine-init.sh switches into it), and runs
# vm-bt-tests.sh there: bluetoothd, two virtual controllers linked by btvirt, kestrove-bt-peripheral
# behind one of them, kestrove-cli (and the window, driven by tests/qt/vm_window_upgrade.cpp, when given)
# on the other, through the kernel's HIDP.
# A second, writable share carries the programs in and the results out.
#
#   tests/vm/run-vm-bt-test.sh --cli build/cli/kestrove-cli --uhid build/tools/kestrove-uhid/kestrove-uhid \
#       --peripheral build/tools/kestrove-bt-peripheral/kestrove-bt-peripheral [--window build/tests/qt/kestrove_vm_window_upgrade]
# (kestrove-uhid writes the firmware files the upgrades bring.)
# With --wine WINDOWS-BUILD it runs the Windows build's kestrove-cli.exe under Wine over the Bluetooth
# node instead (vm-bt-wine-tests.sh, with udevd for Wine's HID bridge), and only that.
#
# Exit status: 0 every test inside passed; 1 a test failed or the VM did not report; 77 (skipped) when
# qemu, BlueZ or btvirt is missing, or with --wine, Wine or the Windows build.
#
# Environment: KESTROVE_VM_ACCEL=auto|tcg|kvm, KESTROVE_VM_TIMEOUT (seconds for the whole VM run, default
# 1500), KESTROVE_VM_CPUS (default 2), KESTROVE_VM_KERNEL and KESTROVE_VM_MODULES as for run-vm-test.sh;
# KESTROVE_VM_LE_PROBE=1 adds a look at LE advertising between the controllers (what btvirt carries);
# the LE cases (HID over GATT) run after the BR/EDR ones; KESTROVE_VM_LE_ONLY=1 runs them alone,
# KESTROVE_VM_LE_KEEP_LOGS=1 copies bluetoothd's log, btmon's and the peripheral's to the work folder's
# share.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
SKIP=77
PACKAGES=(qemu-system-x86 linux-image-amd64 busybox-static bluez bluez-test-tools dbus-daemon python3-dbus python3-gi)
# virtio-9p for the shares, then Bluetooth: the virtual controllers (hci_vhci) and the kernel's HIDP. The
# random number generator first: without one the kernel's ECDH fails its self-test ("alg: ecdh-nist-p256:
# test failed on vector 2, err=-14"), Bluetooth has no ECDH ("Unable to create ECDH crypto context") and
# LE pairing is refused ("security requested but not available").
# The LE cases (HID over GATT) run and must pass; without LE_REQUIRED they would run only when asked
# (KESTROVE_VM_LE) and be reported as LE-PROBE lines that neither pass nor fail the test.
LE_REQUIRED=1
LE_CASES=(le-att-server-listening le-paired-and-trusted le-hog-node-of-the-peripheral
    le-devices-lists-the-bluetooth-device le-upgrade-upgraded le-device-back-through-auto-connect-with-new-version
    le-power-cut-mid-transfer-fails le-power-cut-device-boots-its-old-firmware le-second-upgrade-after-the-power-cut-upgraded)
VM_MODULES=(virtio_pci 9pnet_virtio 9p jitterentropy_rng drbg bluetooth hci_vhci hidp)

cli="" uhid="" peripheral="" window="" windows_build="" work="" keep=0 install=1
timeout_s=${KESTROVE_VM_TIMEOUT:-1500}
accel=${KESTROVE_VM_ACCEL:-auto}

usage() {
    sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
    echo "options: --cli PATH --uhid PATH --peripheral PATH [--window PATH] [--wine WINDOWS-BUILD] [--work DIR] [--keep] [--no-install] [--timeout S] [--accel auto|tcg|kvm]"
}

while [ $# -gt 0 ]; do
    case "$1" in
        --cli) cli=$2; shift 2 ;;
        --peripheral) peripheral=$2; shift 2 ;;
        --uhid) uhid=$2; shift 2 ;;
        --window) window=$2; shift 2 ;;
        --wine) windows_build=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        --no-install) install=0; shift ;;
        --timeout) timeout_s=$2; shift 2 ;;
        --accel) accel=$2; shift 2 ;;
        -h|--help) usage; exit 0 ;;
        *) echo "run-vm-bt-test: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
    esac
done

log() { echo "run-vm-bt-test: $*"; }
skip() { echo "SKIPPED: $*"; exit $SKIP; }
die() { echo "run-vm-bt-test: FAIL: $*" >&2; exit 1; }

[ -n "$cli" ] && [ -x "$cli" ] || die "kestrove-cli not found (--cli '$cli')"
[ -n "$peripheral" ] && [ -x "$peripheral" ] || die "kestrove-bt-peripheral not found (--peripheral '$peripheral')"
[ -n "$uhid" ] && [ -x "$uhid" ] || die "kestrove-uhid not found (--uhid '$uhid')"
[ -z "$window" ] || [ -x "$window" ] || die "the window's driver not found (--window '$window')"
cli_exe=""
if [ -n "$windows_build" ]; then
    cli_exe=$windows_build/cli/kestrove-cli.exe
    [ -f "$cli_exe" ] || skip "no Windows build in '$windows_build' (scripts/build-windows.sh makes it)"
    PACKAGES+=(udev wine wine64)
fi

# ---- packages, busybox, kernel, KVM ----------------------------------------------------------------
source "$here/vm-host.sh"
install_missing "${PACKAGES[@]}"
command -v qemu-system-x86_64 >/dev/null 2>&1 || skip "qemu-system-x86_64 is not installed"
[ -x /usr/sbin/bluetoothd ] || [ -x /usr/libexec/bluetooth/bluetoothd ] || skip "bluetoothd is not installed (package bluez)"
command -v btvirt >/dev/null 2>&1 || skip "btvirt is not installed (package bluez-test-tools)"
command -v dbus-daemon >/dev/null 2>&1 || skip "dbus-daemon is not installed"
/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null || skip "python3-dbus or python3-gi is not installed"
find_busybox || skip "no static busybox (package busybox-static)"
find_kernel || skip "no readable Debian kernel with the uhid module (package linux-image-amd64)"
if [ -n "$cli_exe" ]; then
    command -v wine >/dev/null 2>&1 && command -v wineserver >/dev/null 2>&1 || skip "Wine is not installed"
    [ -x /lib/systemd/systemd-udevd ] || skip "udevd is not installed (package udev)"
fi

if [ -z "$work" ]; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/kestrove-vm-bt.XXXXXX")
    [ "$keep" = 1 ] || trap 'rm -rf "$work"' EXIT
else
    rm -rf "$work"
    mkdir -p "$work"
fi
case "$accel" in
    kvm) accel_args=(-accel kvm -cpu host) ;;
    tcg) accel_args=(-accel tcg -cpu max,smap=off) ;;
    auto)
        if probe_kvm "$work/probe"; then accel_args=(-accel kvm -cpu host); else accel_args=(-accel tcg -cpu max,smap=off); fi ;;
    *) die "unknown accelerator '$accel'" ;;
esac
log "kernel $kernel, accelerator ${accel_args[*]}, work folder $work"

# ---- the share: programs and scripts ---------------------------------------------------------------
share=$work/share
mkdir -p "$share"
install -m 755 "$cli" "$share/kestrove-cli"
install -m 755 "$peripheral" "$share/kestrove-bt-peripheral"
[ -z "$window" ] || install -m 755 "$window" "$share/kestrove_vm_window_upgrade"
"$uhid" --write-hex "$share/new-101.hex" --layout type0-ss0000 --version 101 || die "no firmware file"
"$uhid" --write-hex "$share/new-102.hex" --layout type0-ss0000 --version 102 || die "no firmware file"
install -m 755 "$here/vm-bt-stage2.sh" "$here/vm-bt-tests.sh" "$here/vm-bt-le-tests.sh" "$here/vm-bt-bluez.py" "$share/"
memory=1536
if [ -n "$cli_exe" ]; then
    install -m 755 "$cli_exe" "$share/kestrove-cli.exe"
    install -m 755 "$here/vm-bt-wine-tests.sh" "$here/vm-wine-common.sh" "$share/"
    "$here/make-wine-prefix.sh" --out "$windows_build/vm-wine-prefix.tar" --work "$work/prefix" \
        || die "the Wine prefix could not be made"
    cp "$windows_build/vm-wine-prefix.tar" "$share/wine-prefix.tar"
    memory=3072
fi
cat > "$share/config" <<EOF
HAVE_WINDOW=${window:+1}
LE_PROBE=${KESTROVE_VM_LE_PROBE:-}
LE_RUN=${KESTROVE_VM_LE:-}
LE_ONLY=${KESTROVE_VM_LE_ONLY:-}
LE_KEEP_LOGS=${KESTROVE_VM_LE_KEEP_LOGS:-}
LE_REQUIRED=$LE_REQUIRED
WINE_ONLY=${cli_exe:+1}
CLI_EXE=${cli_exe:+kestrove-cli.exe}
FIRST_WINE_LIMIT=$((timeout_s / 3))
KESTROVE_VM_TEST_LIMIT=$((timeout_s - 60))
EOF

# ---- the run ---------------------------------------------------------------------------------------
boot_vm "$here/vm-wine-init.sh" "$memory" kestrove.stage2=vm-bt-stage2.sh

# Every test that must have run, and no failure.
required=(controllers-up sdp-records-registered paired-and-trusted hidp-node-of-the-peripheral
    devices-lists-the-bluetooth-device upgrade-over-bredr-upgraded device-reconnected-by-itself-with-new-version
    reset-answer-lost-with-the-link-still-upgraded power-cut-mid-transfer-fails power-cut-device-boots-its-old-firmware
    second-upgrade-after-the-power-cut-upgraded untrusted-upgrade-unconfirmed-with-the-remedy
    devices-gives-the-untrusted-remedy host-reconnected-device-back-through-device1-connect)
[ -z "$window" ] || required+=(window-upgrades-over-bredr)
[ -z "${KESTROVE_VM_LE_ONLY:-}" ] || required=()
[ -z "$LE_REQUIRED" ] || required+=("${LE_CASES[@]}")
[ -z "$cli_exe" ] || required=(controllers-up sdp-records-registered paired-and-trusted hidp-node-of-the-peripheral
    wine-prefix-unpacked wine-devices-lists-the-bluetooth-device wine-upgrade-over-bredr-upgraded
    wine-device-reconnected-by-itself-with-new-version wine-devices-after-shows-the-new-build)
missing=()
for name in "${required[@]}"; do
    grep -q "^KESTROVE-VM-TEST: PASS $name\$" "$share/tests.log" || missing+=("$name")
done
passed=$(grep -c '^KESTROVE-VM-TEST: PASS ' "$share/tests.log" || true)
failed=$(grep -c '^KESTROVE-VM-TEST: FAIL ' "$share/tests.log" || true)
echo "vm: $passed passed, $failed failed"
[ ${#missing[@]} = 0 ] || die "these tests did not pass: ${missing[*]}"
[ "$failed" = 0 ] || die "$failed tests failed"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows programs end to end on a real kernel: boots the Debian kernel under qemu, shares
# the host's root into it read-only over virtio-9p and switches into it (vm-wine-init.sh), starts udevd,
# and runs vm-wine-tests.sh there: kestrove-uhid makes the device, Wine (a prepared prefix with its HID
# bridge on, make-wine-prefix.sh) runs the Windows build's programs against it. A second, writable share
# carries the programs in and the results out.
#
#   tests/vm/run-vm-wine-test.sh --windows-build build-windows --uhid build/tools/kestrove-uhid/kestrove-uhid \
#       --cli build/cli/kestrove-cli
#
# Exit status: 0 every test inside passed; 1 a test failed or the VM did not report; 77 (skipped) when
# the Windows build, Wine or qemu is missing.
#
# Environment: KESTROVE_VM_ACCEL=auto|tcg|kvm (auto: KVM only when a probe boot shows it works),
# KESTROVE_VM_TIMEOUT (seconds for the whole VM run, default 1200), KESTROVE_VM_CPUS
# (virtual processors, default 2), KESTROVE_VM_KERNEL and KESTROVE_VM_MODULES as for run-vm-test.sh.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
SKIP=77
PACKAGES=(qemu-system-x86 linux-image-amd64 busybox-static udev wine wine64)
# virtio-9p for the shares (virtio_pci brings virtio and its rings), then the HID modules.
VM_MODULES=(virtio_pci 9pnet_virtio 9p)

windows_build="" uhid="" cli="" work="" keep=0 install=1
timeout_s=${KESTROVE_VM_TIMEOUT:-1200}
accel=${KESTROVE_VM_ACCEL:-auto}

usage() {
    sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
    echo "options: --windows-build DIR --uhid PATH --cli PATH [--work DIR] [--keep] [--no-install] [--timeout S] [--accel auto|tcg|kvm]"
}

while [ $# -gt 0 ]; do
    case "$1" in
        --windows-build) windows_build=$2; shift 2 ;;
        --uhid) uhid=$2; shift 2 ;;
        --cli) cli=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        --no-install) install=0; shift ;;
        --timeout) timeout_s=$2; shift 2 ;;
        --accel) accel=$2; shift 2 ;;
        -h|--help) usage; exit 0 ;;
        *) echo "run-vm-wine-test: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
    esac
done

log() { echo "run-vm-wine-test: $*"; }
skip() { echo "SKIPPED: $*"; exit $SKIP; }
die() { echo "run-vm-wine-test: FAIL: $*" >&2; exit 1; }

[ -n "$uhid" ] && [ -x "$uhid" ] || die "kestrove-uhid not found (--uhid '$uhid')"
[ -n "$cli" ] && [ -x "$cli" ] || die "kestrove-cli not found (--cli '$cli')"
# The Windows programs: kestrove-cli.exe, and the HID layer's probe.
cli_exe=$windows_build/cli/kestrove-cli.exe
probe_exe=$windows_build/tests/vm/kestrove-wine-hid-probe.exe
[ -f "$cli_exe" ] || cli_exe=""
[ -f "$probe_exe" ] || probe_exe=""
[ -n "$cli_exe$probe_exe" ] || skip "no Windows build in '$windows_build' (scripts/build-windows.sh makes it)"

# ---- packages, busybox, kernel, KVM ----------------------------------------------------------------
source "$here/vm-host.sh"
install_missing "${PACKAGES[@]}"
command -v wine >/dev/null 2>&1 && command -v wineserver >/dev/null 2>&1 || skip "Wine is not installed"
command -v qemu-system-x86_64 >/dev/null 2>&1 || skip "qemu-system-x86_64 is not installed"
[ -x /lib/systemd/systemd-udevd ] && command -v udevadm >/dev/null 2>&1 || skip "udevd is not installed (package udev)"
find_busybox || skip "no static busybox (package busybox-static)"
find_kernel || skip "no readable Debian kernel with the uhid module (package linux-image-amd64)"

if [ -z "$work" ]; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/kestrove-vm-wine.XXXXXX")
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

# ---- the share: programs, scripts, the Wine prefix -------------------------------------------------
share=$work/share
mkdir -p "$share"
install -m 755 "$uhid" "$share/kestrove-uhid"
install -m 755 "$cli" "$share/kestrove-cli"
[ -z "$cli_exe" ] || install -m 755 "$cli_exe" "$share/kestrove-cli.exe"
[ -z "$probe_exe" ] || install -m 755 "$probe_exe" "$share/kestrove-wine-hid-probe.exe"
install -m 755 "$here/vm-wine-stage2.sh" "$here/vm-wine-tests.sh" "$here/vm-wine-common.sh" "$here/vm-transfer-times.py" \
    "$share/"
started=$(date +%s)
"$here/make-wine-prefix.sh" --out "$windows_build/vm-wine-prefix.tar" --work "$work/prefix" \
    || die "the Wine prefix could not be made"
log "Wine prefix ready in $(( $(date +%s) - started )) s"
cp "$windows_build/vm-wine-prefix.tar" "$share/wine-prefix.tar"
cat > "$share/config" <<EOF
UHID=kestrove-uhid
LINUX_CLI=kestrove-cli
CLI_EXE=${cli_exe:+kestrove-cli.exe}
PROBE_EXE=${probe_exe:+kestrove-wine-hid-probe.exe}
KESTROVE_VM_TEST_LIMIT=$((timeout_s - 60))
FIRST_WINE_LIMIT=$((timeout_s / 3))
EOF

# ---- the run ---------------------------------------------------------------------------------------
boot_vm "$here/vm-wine-init.sh" 3072

# Every test that must have run for what was built, and no failure.
required=(wine-prefix-unpacked wine-started uhid-device-file device-created)
[ -z "$probe_exe" ] || required+=(hid-layer-finds-the-device hid-layer-exchanges-reports)
[ -z "$cli_exe" ] || required+=(devices-before-lists-the-device devices-before-information-block upgrade-completed
    rebooted-into-new-firmware upgrade-reports-new-version devices-after-lists-the-device
    devices-after-information-block removal-mid-transfer-ends-with-the-linux-status
    removal-mid-transfer-logs-the-linux-lines second-program-refused-the-device
    upgrade-beside-a-refused-program-completes)
missing=()
for name in "${required[@]}"; do
    grep -q "^KESTROVE-VM-TEST: PASS $name\$" "$share/tests.log" || missing+=("$name")
done
passed=$(grep -c '^KESTROVE-VM-TEST: PASS ' "$share/tests.log" || true)
failed=$(grep -c '^KESTROVE-VM-TEST: FAIL ' "$share/tests.log" || true)
echo "vm: $passed passed, $failed failed"
[ ${#missing[@]} = 0 ] || die "these tests did not pass: ${missing[*]}"
[ "$failed" = 0 ] || die "$failed tests failed"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The end-to-end test on a real kernel: boots the Debian kernel under qemu with a small initramfs
# (busybox, the hid, uhid and hid-generic modules, kestrove-cli, kestrove-uhid and the libraries they
# need), runs tests/vm/vm-tests.sh inside and reads the results back from the serial console.
#
#   tests/vm/run-vm-test.sh --cli build/cli/kestrove-cli --uhid build/tools/kestrove-uhid/kestrove-uhid
#
# Exit status: 0 every test inside passed; 1 a test failed or the VM did not report; 77 (skipped) only
# when qemu cannot run here at all. Missing Debian packages are installed when we are root.
#
# Environment: KESTROVE_VM_ACCEL=auto|tcg|kvm (auto: KVM only when a probe boot shows it works),
# KESTROVE_VM_TIMEOUT (seconds for the whole VM run, default 600), KESTROVE_VM_KERNEL and
# KESTROVE_VM_MODULES (a kernel image and its modules folder instead of the installed ones),
# KESTROVE_VM_CPUS (virtual processors, default 1).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
SKIP=77
PACKAGES=(qemu-system-x86 linux-image-amd64 busybox-static)

cli="" uhid="" work="" keep=0 install=1 recordings_out=""
timeout_s=${KESTROVE_VM_TIMEOUT:-600}
accel=${KESTROVE_VM_ACCEL:-auto}

usage() {
    sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'
    echo "options: --cli PATH --uhid PATH [--recordings DIR] [--work DIR] [--keep] [--no-install] [--timeout S] [--accel auto|tcg|kvm]"
}

while [ $# -gt 0 ]; do
    case "$1" in
        --cli) cli=$2; shift 2 ;;
        --recordings) recordings_out=$2; shift 2 ;;
        --uhid) uhid=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        --no-install) install=0; shift ;;
        --timeout) timeout_s=$2; shift 2 ;;
        --accel) accel=$2; shift 2 ;;
        -h|--help) usage; exit 0 ;;
        *) echo "run-vm-test: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
    esac
done

log() { echo "run-vm-test: $*"; }
skip() { echo "SKIPPED: $*"; exit $SKIP; }
die() { echo "run-vm-test: FAIL: $*" >&2; exit 1; }

[ -n "$cli" ] && [ -x "$cli" ] || die "kestrove-cli not found (--cli '$cli')"
[ -n "$uhid" ] && [ -x "$uhid" ] || die "kestrove-uhid not found (--uhid '$uhid')"

# ---- packages, busybox, kernel ---------------------------------------------------------------------
source "$here/vm-host.sh"
install_missing "${PACKAGES[@]}"
# What the machine lacks although we could install it is a failure, not a reason to skip.
unavailable() {
    if [ "$can_install" = 1 ]; then die "$* (installing it failed)"; else skip "$* and it cannot be installed here"; fi
}

command -v qemu-system-x86_64 >/dev/null 2>&1 || skip "qemu-system-x86_64 is not installed and cannot be installed here"
qemu-system-x86_64 -accel help >/dev/null 2>&1 || skip "qemu-system-x86_64 does not start on this machine"
find_busybox || unavailable "no static busybox (package busybox-static)"
find_kernel || unavailable "no readable Debian kernel with the uhid module and its modules.dep (package linux-image-amd64)"

# ---- work folder -----------------------------------------------------------------------------------
if [ -z "$work" ]; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/kestrove-vm.XXXXXX")
    [ "$keep" = 1 ] || trap 'rm -rf "$work"' EXIT
else
    rm -rf "$work"
    mkdir -p "$work"
fi
log "kernel $kernel, work folder $work"

initrd=$work/initramfs.cpio
"$here/make-initramfs.sh" --out "$initrd" --busybox "$busybox" --modules "$modules" \
    --init "$here/vm-init.sh" --tests "$here/vm-tests.sh" --cli "$cli" --uhid "$uhid" \
    --work "$work/root" || die "the initramfs could not be built"
log "initramfs $(du -k "$initrd" | cut -f1) KiB"

# ---- accelerator -----------------------------------------------------------------------------------
qemu_base=(qemu-system-x86_64 -m 512 -smp "${KESTROVE_VM_CPUS:-1}" -display none -monitor none -no-reboot -nodefaults
    -kernel "$kernel")
case "$accel" in
    kvm) accel_args=(-accel kvm -cpu host) ;;
    tcg) accel_args=(-accel tcg) ;;
    auto)
        if probe_kvm "$work/probe"; then accel_args=(-accel kvm -cpu host); else accel_args=(-accel tcg); fi ;;
    *) die "unknown accelerator '$accel'" ;;
esac
log "accelerator: ${accel_args[*]}"

# ---- the run ---------------------------------------------------------------------------------------
console=$work/console.log
started=$(date +%s)
set +e
timeout -k 10 "$timeout_s" "${qemu_base[@]}" "${accel_args[@]}" -initrd "$initrd" \
    -serial "file:$console" -append "console=ttyS0 panic=-1 quiet rdinit=/init" </dev/null
qemu_rc=$?
set -e
elapsed=$(( $(date +%s) - started ))

[ -f "$console" ] || die "qemu wrote no console output (exit status $qemu_rc)"
# The console as it came, for the test log; then the verdict from its result lines.
tr -d '\r' < "$console" > "$work/console.txt"
echo "----- VM console -----"
sed '/^KESTROVE-VM-FILE: /,/^KESTROVE-VM-FILE-END$/{/^KESTROVE-VM-FILE/!d}' "$work/console.txt"
echo "----- end of VM console -----"

# The recordings the VM sent: replayed here, on the host, to the same output.
mkdir -p "$work/recordings"
"$uhid" --write-hex "$work/new.hex" --layout type0-ss0000 --version 101 >/dev/null  # what the VM's upgrade brought
awk -v dir="$work/recordings" '
    /^KESTROVE-VM-FILE: / { name = $2; file = dir "/" name ".b64"; next }
    /^KESTROVE-VM-FILE-END$/ { close(file); name = ""; next }
    name != "" { print > file }' "$work/console.txt"
host_passed=0 host_failed=0
for b64 in "$work"/recordings/*.b64; do
    [ -e "$b64" ] || continue
    rec=${b64%.b64}
    base64 -d "$b64" | gunzip > "$rec" || { echo "KESTROVE-VM-TEST: FAIL host-decode-$(basename "$rec")"; continue; }
    [ -z "$recordings_out" ] || { mkdir -p "$recordings_out" && cp "$rec" "$recordings_out/"; }
    if "$cli" replay "$rec" --hex "$work/new.hex" > "$work/replay.out" 2> "$work/replay.err"; then
        echo "KESTROVE-VM-TEST: PASS host-replay-$(basename "$rec" .json)"
        host_passed=$((host_passed + 1))
    else
        echo "KESTROVE-VM-TEST: FAIL host-replay-$(basename "$rec" .json): $(tail -6 "$work/replay.err")"
        host_failed=$((host_failed + 1))
    fi
done

passed=$(grep -c '^KESTROVE-VM-TEST: PASS ' "$work/console.txt" || true)
failed=$(grep -c '^KESTROVE-VM-TEST: FAIL ' "$work/console.txt" || true)
summary=$(grep -E '^KESTROVE-VM-TEST: [0-9]+ passed, [0-9]+ failed$' "$work/console.txt" | tail -1 || true)

log "VM ran ${elapsed}s (qemu exit status $qemu_rc)"
if [ "$qemu_rc" = 124 ] || [ "$qemu_rc" = 137 ]; then
    echo "run-vm-test: FAIL: the VM did not power off within ${timeout_s}s"
    exit 1
fi
if [ -z "$summary" ]; then
    echo "run-vm-test: FAIL: the VM ended without its summary line"
    exit 1
fi
expected_passed=${summary#KESTROVE-VM-TEST: }
expected_passed=${expected_passed%% passed*}
if [ "$expected_passed" != "$passed" ]; then
    echo "run-vm-test: FAIL: the summary says $expected_passed passed, the console shows $passed"
    exit 1
fi
echo "vm: $passed passed, $failed failed; host replays: $host_passed passed, $host_failed failed"
[ "$failed" = 0 ] && [ "$passed" -gt 0 ] && [ "$host_failed" = 0 ] && [ "$host_passed" = 3 ]

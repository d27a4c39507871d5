# SPDX-License-Identifier: MIT
# What the VM tests' host scripts share (sourced, not run): the packages they install, the static
# busybox, the kernel with the uhid module, and whether KVM really runs a guest here. The sourcing
# script defines log, die, skip and unavailable, and sets install (1: install missing packages).

# install_missing PACKAGE...: installs those that are missing when we are root; sets can_install.
install_missing() {
    local p missing=()
    can_install=0
    if [ "$install" = 1 ] && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1 \
        && command -v dpkg-query >/dev/null 2>&1; then
        can_install=1
    fi
    command -v dpkg-query >/dev/null 2>&1 || return 0
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    if [ "$can_install" = 1 ]; then
        log "installing ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        local apt_opts=(-o DPkg::Lock::Timeout=300 -y -qq --no-install-recommends)
        if ! apt-get install "${apt_opts[@]}" "${missing[@]}" >/dev/null 2>&1; then
            apt-get update -qq -o DPkg::Lock::Timeout=300 >/dev/null 2>&1 || true
            apt-get install "${apt_opts[@]}" "${missing[@]}" >/dev/null || true
        fi
    else
        log "missing packages: ${missing[*]} (not root or installing switched off)"
    fi
}

# find_busybox: sets busybox to a static busybox (it runs inside the VM without a single library).
find_busybox() {
    local b
    busybox=""
    for b in /bin/busybox /usr/bin/busybox; do
        if [ -x "$b" ] && ! ldd "$b" 2>/dev/null | grep -q '=>'; then busybox=$b; return 0; fi
    done
    return 1
}

# find_kernel: sets kernel and modules to the newest installed kernel whose modules include uhid, with a
# readable image (KESTROVE_VM_KERNEL and KESTROVE_VM_MODULES choose another).
find_kernel() {
    local dir version
    kernel=${KESTROVE_VM_KERNEL:-}
    modules=${KESTROVE_VM_MODULES:-}
    if [ -z "$kernel" ]; then
        for dir in $(ls -d /lib/modules/*/ 2>/dev/null | sort -rV); do
            version=$(basename "$dir")
            if [ -r "/boot/vmlinuz-$version" ] && [ -r "$dir/modules.dep" ] \
                && grep -qE '(^|/)uhid\.ko' "$dir/modules.dep" "$dir/modules.builtin" 2>/dev/null; then
                kernel=/boot/vmlinuz-$version
                modules=${dir%/}
                break
            fi
        done
    fi
    [ -n "$kernel" ] && [ -r "$kernel" ] && [ -n "$modules" ] && [ -r "$modules/modules.dep" ]
}

# probe_kvm DIR: true when a short boot under KVM reaches its init (/dev/kvm may be there and still not
# run a guest, as under nested virtualisation). Needs busybox and kernel.
probe_kvm() {
    [ -r /dev/kvm ] && [ -w /dev/kvm ] || return 1
    local probe=$1
    mkdir -p "$probe/root/bin"
    cp "$busybox" "$probe/root/bin/busybox"
    printf '#!/bin/busybox sh\n/bin/busybox echo KESTROVE-VM-PROBE-OK\n/bin/busybox poweroff -f\n' > "$probe/root/init"
    chmod 755 "$probe/root/init"
    (cd "$probe/root" && find . | "$busybox" cpio -o -H newc -R 0:0 > "$probe/initrd.cpio" 2>/dev/null)
    timeout -k 5 10 qemu-system-x86_64 -m 256 -display none -monitor none -no-reboot -nodefaults \
        -kernel "$kernel" -accel kvm -cpu host -initrd "$probe/initrd.cpio" \
        -serial "file:$probe/console.log" -append "console=ttyS0 panic=-1 quiet" >/dev/null 2>&1 || true
    grep -q KESTROVE-VM-PROBE-OK "$probe/console.log" 2>/dev/null
}

# boot_vm INIT MEMORY_MB [KERNEL_ARGUMENT...]: builds the initramfs (INIT as its /init, the modules of
# VM_MODULES) and boots it with the host's root read-only and $share writable, for at most $timeout_s;
# prints the console and the tests' log, and dies unless the tests ended with status 0. The sourcing
# script sets here, work, share, busybox, kernel, modules, accel_args and timeout_s.
boot_vm() {
    local init=$1 memory=$2 m qemu_rc started elapsed console=$work/console.log
    shift 2
    local modules_args=()
    for m in "${VM_MODULES[@]}"; do modules_args+=(--module "$m"); done
    "$here/make-initramfs.sh" --out "$work/initramfs.cpio" --busybox "$busybox" --modules "$modules" \
        --init "$init" "${modules_args[@]}" --work "$work/root" || die "the initramfs could not be built"
    started=$(date +%s)
    set +e
    timeout -k 10 "$timeout_s" qemu-system-x86_64 -m "$memory" -smp "${KESTROVE_VM_CPUS:-2}" "${accel_args[@]}" \
        -display none -monitor none -no-reboot -nodefaults -kernel "$kernel" -initrd "$work/initramfs.cpio" \
        -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
        -virtfs "local,path=$share,mount_tag=share,security_model=none" \
        -serial "file:$console" -append "console=ttyS0 panic=-1 quiet rdinit=/init${*:+ $*}" </dev/null
    qemu_rc=$?
    set -e
    elapsed=$(( $(date +%s) - started ))

    echo "----- VM console -----"
    tr -d '\r' < "$console" 2>/dev/null || true
    echo "----- the tests' output -----"
    cat "$share/tests.log" 2>/dev/null || echo "(none)"
    echo "-----"
    log "VM ran ${elapsed}s (qemu exit status $qemu_rc)"
    [ "$qemu_rc" != 124 ] && [ "$qemu_rc" != 137 ] || die "the VM did not power off within ${timeout_s}s"
    [ -f "$share/tests.status" ] || die "the VM ended without the tests' status"
    [ "$(cat "$share/tests.status")" = 0 ] || die "the tests ended with status $(cat "$share/tests.status")"
}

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

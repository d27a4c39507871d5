#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the VM test's initramfs: a static busybox, the hid, uhid and hid-generic modules of one kernel
# (and those named by --module) with everything they depend on (from its modules.dep), the two programs
# with the shared libraries they load (from ldd), the init script and the tests. Uncompressed: the VM
# unpacks it faster so. The programs and the tests are left out when not given.
#
#   make-initramfs.sh --out FILE --busybox PATH --modules /lib/modules/VERSION --init vm-init.sh
#                     [--tests vm-tests.sh --cli PATH --uhid PATH] [--module NAME]... --work DIR
set -euo pipefail

out="" busybox="" modules="" init="" tests="" cli="" uhid="" root=""
WANTED_MODULES=(hid uhid hid-generic)

while [ $# -gt 0 ]; do
    case "$1" in
        --out) out=$2; shift 2 ;;
        --busybox) busybox=$2; shift 2 ;;
        --modules) modules=$2; shift 2 ;;
        --init) init=$2; shift 2 ;;
        --tests) tests=$2; shift 2 ;;
        --cli) cli=$2; shift 2 ;;
        --uhid) uhid=$2; shift 2 ;;
        --work) root=$2; shift 2 ;;
        --module) WANTED_MODULES+=("$2"); shift 2 ;;
        *) echo "make-initramfs: unknown argument '$1'" >&2; exit 2 ;;
    esac
done
for v in out busybox modules init root; do
    [ -n "${!v}" ] || { echo "make-initramfs: --$v is missing" >&2; exit 2; }
done

rm -rf "$root"
mkdir -p "$root"/{bin,dev,proc,sys,tmp,run,etc,lib/modules,opt/kestrove}

install -m 755 "$busybox" "$root/bin/busybox"
install -m 755 "$init" "$root/init"
[ -z "$tests" ] || install -m 755 "$tests" "$root/opt/kestrove/vm-tests.sh"

# ---- modules ---------------------------------------------------------------------------------------
# modules.dep: "kernel/drivers/hid/uhid.ko: kernel/drivers/hid/hid.ko" (deps listed deepest last; the
# file may end in .xz, .zst or .gz). A module built into the kernel is listed in modules.builtin instead.
dep_file=$modules/modules.dep
declare -A loaded=()
load_order=()

module_line() {  # prints the modules.dep line of a module name (hid-generic and hid_generic alike)
    local name=$1 alt
    alt=${name//-/_}
    grep -E "(^|/)(${name}|${alt})\.ko(\.(xz|zst|gz))?:" "$dep_file" | head -1
}

add_module() {  # add_module RELATIVE_PATH: its dependencies first, then itself
    local rel=$1 line deps i
    [ -n "${loaded[$rel]:-}" ] && return 0
    loaded[$rel]=1
    line=$(grep -E "^${rel//./\\.}:" "$dep_file" | head -1)
    read -r -a deps <<< "${line#*:}"
    for (( i=${#deps[@]}-1; i>=0; i-- )); do add_module "${deps[$i]}"; done
    load_order+=("$rel")
}

for name in "${WANTED_MODULES[@]}"; do
    line=$(module_line "$name")
    if [ -z "$line" ]; then
        if grep -qE "(^|/)(${name}|${name//-/_})\.ko" "$modules/modules.builtin" 2>/dev/null; then
            continue  # built in: nothing to load
        fi
        echo "make-initramfs: module $name not found in $dep_file" >&2
        exit 1
    fi
    add_module "${line%%:*}"
done

: > "$root/etc/modules"
for rel in "${load_order[@]}"; do
    base=$(basename "$rel")
    case "$base" in
        *.ko.xz) xz -dc "$modules/$rel" > "$root/lib/modules/${base%.xz}"; base=${base%.xz} ;;
        *.ko.zst) zstd -qdc "$modules/$rel" > "$root/lib/modules/${base%.zst}"; base=${base%.zst} ;;
        *.ko.gz) gzip -dc "$modules/$rel" > "$root/lib/modules/${base%.gz}"; base=${base%.gz} ;;
        *) cp "$modules/$rel" "$root/lib/modules/$base" ;;
    esac
    echo "$base" >> "$root/etc/modules"
done

# ---- programs and their libraries ------------------------------------------------------------------
copy_with_libraries() {  # copy_with_libraries PROGRAM: the program to /opt/kestrove, its libraries where ldd finds them
    local program=$1 lib
    install -m 755 "$program" "$root/opt/kestrove/$(basename "$program")"
    # "libudev.so.1 => /lib/x86_64-linux-gnu/libudev.so.1 (0x...)" and "/lib64/ld-linux-x86-64.so.2 (0x...)"
    while read -r lib; do
        [ -n "$lib" ] || continue
        if [ ! -e "$root$lib" ]; then
            mkdir -p "$root$(dirname "$lib")"
            cp -L "$lib" "$root$lib"
        fi
    done < <(ldd "$program" | sed -n -e 's/.*=> \(\/[^ ]*\) (0x.*/\1/p' -e 's/^[[:space:]]*\(\/[^ ]*\) (0x.*/\1/p')
}
[ -z "$cli" ] || copy_with_libraries "$cli"
[ -z "$uhid" ] || copy_with_libraries "$uhid"

# The folders of the libraries, for the loader inside (no ld.so.cache there).
find "$root" -name '*.so*' -type f -printf '%h\n' | sed "s|^$root||" | sort -u | paste -sd: > "$root/etc/library-path"

# ---- archive ---------------------------------------------------------------------------------------
(cd "$root" && find . | LC_ALL=C sort | "$busybox" cpio -o -H newc -R 0:0 > "$out" 2>/dev/null)

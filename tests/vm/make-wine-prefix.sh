#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the 64-bit Wine prefix of the Wine VM test and packs it: Wine's HID bridge to the kernel's hidraw
# nodes on (winebus: "Enable SDL" 0, "DisableUdevd" 0 so devices plugged in later are seen, "DisableInput"
# 1 so a device does not arrive as an input device with empty reports), and every DLL that is the same
# file as Wine's own replaced by a link to it, which makes the archive small. Making it takes about a
# minute; the archive is kept with a stamp of the Wine version and made again only when that changes.
#
#   make-wine-prefix.sh --out ARCHIVE.tar [--work DIR]
set -euo pipefail

out="" work=""
while [ $# -gt 0 ]; do
    case "$1" in
        --out) out=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        *) echo "make-wine-prefix: unknown argument '$1'" >&2; exit 2 ;;
    esac
done
[ -n "$out" ] || { echo "make-wine-prefix: --out is missing" >&2; exit 2; }

# One maker at a time (two VM tests may ask at once); the second finds the archive made.
exec 9> "$out.lock"
flock 9
stamp="$(wine --version) $(sha256sum "$0" | cut -c1-16)"
if [ -s "$out" ] && [ "$(cat "$out.stamp" 2>/dev/null)" = "$stamp" ]; then
    exit 0
fi

[ -n "$work" ] || work=$(mktemp -d "${TMPDIR:-/tmp}/kestrove-wine-prefix.XXXXXX")
mkdir -p "$work"
prefix=$work/wine-prefix
rm -rf "$prefix"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d" WINEARCH=win64
# A server of its own: the prefix is made and written out before the next step reads it.
wine wineboot -i >/dev/null 2>&1
key='HKLM\System\CurrentControlSet\Services\winebus'
wine reg add "$key" /v "Enable SDL" /t REG_DWORD /d 0 /f >/dev/null 2>&1
wine reg add "$key" /v DisableUdevd /t REG_DWORD /d 0 /f >/dev/null 2>&1
wine reg add "$key" /v DisableInput /t REG_DWORD /d 1 /f >/dev/null 2>&1
wineserver -w
grep -q '"Enable SDL"=dword:00000000' "$prefix/system.reg" || {
    echo "make-wine-prefix: the winebus values are not in the registry" >&2
    exit 1
}

# DLLs and programs that are Wine's own files, as links to them.
wine_dirs=()
for d in /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/x86_64-linux-gnu/wine/i386-windows \
    /usr/lib/i386-linux-gnu/wine/i386-windows /usr/share/wine/nls; do
    [ -d "$d" ] && wine_dirs+=("$d")
done
linked=0
while IFS= read -r -d '' file; do
    name=${file##*/}
    for d in "${wine_dirs[@]}"; do
        if [ -f "$d/$name" ] && cmp -s "$file" "$d/$name"; then
            ln -sf "$d/$name" "$file"
            linked=$((linked + 1))
            break
        fi
    done
done < <(find "$prefix/drive_c" -type f -print0)

tar -C "$work" -cf "$out.part" wine-prefix
mv "$out.part" "$out"
echo "$stamp" > "$out.stamp"
echo "make-wine-prefix: $out, $(du -k "$out" | cut -f1) KiB, $linked files linked to Wine's own"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package as CPack builds it from this build folder: the programs in /usr/lib/kestrove with
# links on the PATH, setting.ini a conffile in /etc/kestrove linked from beside them, the udev rule the
# program makes for the configured device, a valid desktop entry, the icon in the hicolor theme, the
# copyright file and changelog, the manual pages and the bash completion, the runtime dependencies, and
# lintian's verdict where it is installed.
# usage: package_contents.sh BUILD_DIR SETTING_INI [UDEV_GROUP]
set -u
build=$1
settings=$2
group=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! KESTROVE_PACKAGE_AS_BUILT=1 cpack -G DEB -B "$work/pkg" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1
fi
deb=$(ls "$work"/pkg/*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { echo "FAIL: no .deb"; exit 1; }
dpkg-deb -c "$deb" | awk '{ $1=$2=$3=$4=$5=""; sub(/^ +/, ""); print }' >"$work/files"

for path in \
    ./usr/lib/kestrove/kestrove ./usr/lib/kestrove/kestrove-cli \
    './usr/lib/kestrove/setting.ini -> /etc/kestrove/setting.ini' ./etc/kestrove/setting.ini \
    './usr/bin/kestrove -> ../lib/kestrove/kestrove' './usr/bin/kestrove-cli -> ../lib/kestrove/kestrove-cli' \
    ./usr/lib/udev/rules.d/70-kestrove.rules \
    ./usr/share/applications/kestrove.desktop \
    ./usr/share/icons/hicolor/48x48/apps/kestrove.png ./usr/share/icons/hicolor/256x256/apps/kestrove.png \
    ./usr/share/doc/kestrove/copyright ./usr/share/doc/kestrove/changelog.gz \
    ./usr/share/man/man1/kestrove.1.gz ./usr/share/man/man1/kestrove-cli.1.gz \
    ./usr/share/bash-completion/completions/kestrove ./usr/share/bash-completion/completions/kestrove-cli; do
    grep -q -x -F -- "$path" "$work/files" || fail "not in the package: $path"
done
grep -q -i 'emulat\|demo' "$work/files" && fail "the package holds a demo or emulator file"
grep -q '^\./opt' "$work/files" && fail "the package puts files in /opt"

# setting.ini is a conffile, so dpkg keeps an administrator's edits and a purge removes it.
dpkg-deb --ctrl-tarfile "$deb" | tar -x -O ./conffiles 2>/dev/null >"$work/conffiles"
[ "$(cat "$work/conffiles")" = "/etc/kestrove/setting.ini" ] || fail "conffiles: $(cat "$work/conffiles")"

dpkg-deb -x "$deb" "$work/root"
root=$work/root

# setting.ini as shipped.
cmp -s "$settings" "$root/etc/kestrove/setting.ini" || fail "setting.ini differs from $settings"

# The changelog: Debian's format, compressed without a time stamp; the version is the package's.
zcat "$root/usr/share/doc/kestrove/changelog.gz" >"$work/changelog" || fail "changelog.gz is no gzip file"
version=$(dpkg-deb -f "$deb" Version)
head -n 1 "$work/changelog" | grep -q -F "kestrove ($version) " || fail "changelog names no version $version"
[ "$(od -An -tx1 -j4 -N4 "$root/usr/share/doc/kestrove/changelog.gz" | tr -d ' ')" = "00000000" ] ||
    fail "changelog.gz holds a time stamp"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    "$root/usr/share/doc/kestrove/copyright" || fail "the copyright file is not machine-readable"

# The manual pages, compressed without a time stamp, hold every command and option of the packaged
# programs; the completion completes them.
for page in "$root"/usr/share/man/man1/kestrove*.1.gz; do
    [ "$(od -An -tx1 -j4 -N4 "$page" | tr -d ' ')" = "00000000" ] || fail "$(basename "$page") holds a time stamp"
done
released=$(LC_ALL=C date -d "$(sed -n 's/^ -- .*>  //p' "$work/changelog" | head -n 1)" '+%B %Y')
for page in "$root"/usr/share/man/man1/kestrove*.1.gz; do
    zcat "$page" | grep -q "^\.TH .* \"$released\" " || fail "$(basename "$page") is not dated $released (the changelog)"
done
programs=("$root/usr/lib/kestrove/kestrove-cli" "$root/usr/lib/kestrove/kestrove")
bash "$(dirname "$0")/man_pages.sh" "$root/usr/share/man/man1" "${programs[@]}" || fail "the packaged manual pages"
for name in kestrove kestrove-cli; do
    bash "$(dirname "$0")/bash_completion.sh" "$root/usr/share/bash-completion/completions/$name" "${programs[@]}" ||
        fail "the packaged bash completion under the name $name"
done

# The desktop entry.
desktop-file-validate "$root/usr/share/applications/kestrove.desktop" || fail "desktop-file-validate"
grep -q -x 'Icon=kestrove' "$root/usr/share/applications/kestrove.desktop" || fail "the entry names no kestrove icon"

# Each icon is a PNG of its folder's size.
for png in "$root"/usr/share/icons/hicolor/*/apps/kestrove.png; do
    size=$(basename "$(dirname "$(dirname "$png")")")
    header=$(head -c 24 "$png" | od -An -tx1 | tr -d ' \n')
    [ "${header:0:16}" = "89504e470d0a1a0a" ] || { fail "$png is no PNG"; continue; }
    w=$((16#${header:32:8})); h=$((16#${header:40:8}))
    [ "${w}x${h}" = "$size" ] || fail "$png is ${w}x${h}"
done

# The udev rule: what the packaged kestrove-cli prints for the packaged settings, uaccess for the ids the
# program reads from them (as "devices" reports them), over USB and over Bluetooth, and for nothing else.
cli=$root/usr/lib/kestrove/kestrove-cli
rules=$root/usr/lib/udev/rules.d/70-kestrove.rules
"$cli" udev-rule --settings "$root/etc/kestrove/setting.ini" >"$work/printed" || fail "udev-rule exited $?"
cmp -s "$work/printed" "$rules" || fail "the packaged rule is not what kestrove-cli udev-rule prints"
ids=$("$cli" devices --settings "$root/etc/kestrove/setting.ini" 2>/dev/null |
    sed -n -E 's/.*: vendor 0x([0-9a-f]{4}) product 0x([0-9a-f]{4}) usage page.*/\1 \2/p')
read -r vid pid <<<"$ids"
[ -n "${pid:-}" ] || fail "kestrove-cli devices names no ids for the packaged settings"
VID=${vid^^}; PID=${pid^^}
grep -v -E '^[[:space:]]*(#|$)' "$rules" >"$work/rules"
[ "$(wc -l <"$work/rules")" -eq 2 ] || fail "expected two rules, found: $(cat "$work/rules")"
# Built with KESTROVE_UDEV_GROUP, the group's members get the nodes too.
access='TAG+="uaccess"'
[ -z "$group" ] || access+=", GROUP=\"$group\", MODE=\"0660\""
grep -q -x -F "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"$vid\", ATTRS{idProduct}==\"$pid\", $access" "$work/rules" ||
    fail "no USB rule for $vid:$pid with $access"
grep -q -x -F "SUBSYSTEM==\"hidraw\", KERNELS==\"0005:$VID:$PID.*\", $access" "$work/rules" ||
    fail "no Bluetooth rule for 0005:$VID:$PID with $access"
while read -r rule; do
    case $rule in *'TAG+="uaccess"'*) ;; *) fail "a rule without uaccess: $rule" ;; esac
    case $rule in *"$vid"*|*"$VID"*) ;; *) fail "a rule not scoped to the device: $rule" ;; esac
done <"$work/rules"

# Runtime dependencies for a clean machine.
depends=$(dpkg-deb -f "$deb" Depends)
for package in libqt6widgets6 libqt6gui6 libqt6core6 libudev1 qt6-qpa-plugins; do
    echo "$depends" | grep -q -w -- "$package" || fail "Depends lacks $package: $depends"
done

# Debian's own checker, where it is installed: no error and no warning (overrides carry their reasons).
if command -v lintian >/dev/null 2>&1; then
    lintian --fail-on error,warning "$deb" >"$work/lintian" 2>&1 || fail "lintian found errors or warnings"
    grep -v 'running with root privileges' "$work/lintian"
else
    echo "lintian is not installed: not run"
fi

if [ "$failures" -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "package $(basename "$deb"): contents as expected"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The two Debian packages as CPack builds them from this build folder. kestrove-cli: the command line in
# /usr/lib/kestrove with its link on the PATH, setting.ini a conffile in /etc/kestrove linked from beside it,
# the udev rule the program makes for the configured device, its manual page and bash completion, and no
# Qt; it takes over the older kestrove's files. kestrove: the window, its desktop entry, icon, page and
# completion, depending on kestrove-cli. Each has its copyright file and changelog; lintian's verdict on
# both where it is installed.
# usage: package_contents.sh BUILD_DIR SETTING_INI [UDEV_GROUP]
set -u
build=$1
settings=$2
group=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for component in cli window; do
    if ! KESTROVE_PACKAGE_AS_BUILT=$component cpack -G DEB -B "$work/pkg" --config "$build/CPackConfig.cmake" \
            >"$work/cpack.log" 2>&1; then
        cat "$work/cpack.log"; echo "FAIL: cpack of $component"; exit 1
    fi
done
cli_deb=$(ls "$work"/pkg/kestrove-cli_*.deb 2>/dev/null | head -1)
window_deb=$(ls "$work"/pkg/kestrove_*.deb 2>/dev/null | head -1)
[ -n "$cli_deb" ] && [ -n "$window_deb" ] || { ls "$work/pkg"; echo "FAIL: not both packages"; exit 1; }
files() { dpkg-deb -c "$1" | awk '{ $1=$2=$3=$4=$5=""; sub(/^ +/, ""); print }'; }
files "$cli_deb" >"$work/cli_files"
files "$window_deb" >"$work/window_files"

for path in \
    ./usr/lib/kestrove/kestrove-cli \
    './usr/lib/kestrove/setting.ini -> /etc/kestrove/setting.ini' ./etc/kestrove/setting.ini \
    './usr/bin/kestrove-cli -> ../lib/kestrove/kestrove-cli' \
    ./usr/lib/udev/rules.d/70-kestrove.rules \
    ./usr/share/doc/kestrove-cli/copyright ./usr/share/doc/kestrove-cli/changelog.gz \
    ./usr/share/man/man1/kestrove-cli.1.gz ./usr/share/bash-completion/completions/kestrove-cli; do
    grep -q -x -F -- "$path" "$work/cli_files" || fail "not in kestrove-cli: $path"
done
for path in \
    ./usr/lib/kestrove/kestrove './usr/bin/kestrove -> ../lib/kestrove/kestrove' \
    ./usr/share/applications/kestrove.desktop \
    ./usr/share/icons/hicolor/48x48/apps/kestrove.png ./usr/share/icons/hicolor/256x256/apps/kestrove.png \
    ./usr/share/doc/kestrove/copyright ./usr/share/doc/kestrove/changelog.gz \
    ./usr/share/man/man1/kestrove.1.gz ./usr/share/bash-completion/completions/kestrove; do
    grep -q -x -F -- "$path" "$work/window_files" || fail "not in kestrove: $path"
done
# No file in both: each package owns its own.
shared=$(comm -12 <(grep -v '/$' "$work/cli_files" | sort) <(grep -v '/$' "$work/window_files" | sort))
[ -z "$shared" ] || fail "files in both packages: $shared"
grep -q -E 'kestrove\.desktop|/icons/|/kestrove$|kestrove\.1\.gz' "$work/cli_files" &&
    fail "kestrove-cli holds a file of the window: $(grep -E 'kestrove\.desktop|/icons/|/kestrove$|kestrove\.1' "$work/cli_files")"
cat "$work/cli_files" "$work/window_files" >"$work/files"
grep -q -i 'emulat\|demo' "$work/files" && fail "a package holds a demo or emulator file"
grep -q '^\./opt' "$work/files" && fail "a package puts files in /opt"

# setting.ini is kestrove-cli's conffile, so dpkg keeps an administrator's edits and a purge removes it.
dpkg-deb --ctrl-tarfile "$cli_deb" | tar -x -O ./conffiles 2>/dev/null >"$work/conffiles"
[ "$(cat "$work/conffiles")" = "/etc/kestrove/setting.ini" ] || fail "conffiles: $(cat "$work/conffiles")"
dpkg-deb --ctrl-tarfile "$window_deb" | tar -t 2>/dev/null | grep -q conffiles && fail "kestrove has conffiles"
# It takes the files over from the older kestrove that held them, and that one cannot stay beside it.
version=$(dpkg-deb -f "$cli_deb" Version)
[ "$(dpkg-deb -f "$window_deb" Version)" = "$version" ] || fail "the two packages' versions differ"
for field in Replaces Breaks; do
    value=$(dpkg-deb -f "$cli_deb" "$field")
    [[ $value =~ ^kestrove\ \(\<\<\ ([0-9.]+)\)$ ]] || { fail "kestrove-cli $field: '$value'"; continue; }
    dpkg --compare-versions "${BASH_REMATCH[1]}" le "$version" && dpkg --compare-versions "${BASH_REMATCH[1]}" gt 2.0.0 ||
        fail "kestrove-cli $field does not cover the one-package kestrove 2.0.0 alone: $value"
done

dpkg-deb -x "$cli_deb" "$work/root"
dpkg-deb -x "$window_deb" "$work/root"
root=$work/root

# setting.ini as shipped.
cmp -s "$settings" "$root/etc/kestrove/setting.ini" || fail "setting.ini differs from $settings"

# The changelog: Debian's format, compressed without a time stamp; the version is the package's.
for package in kestrove kestrove-cli; do
    doc=$root/usr/share/doc/$package
    zcat "$doc/changelog.gz" >"$work/changelog" || fail "$package: changelog.gz is no gzip file"
    head -n 1 "$work/changelog" | grep -q -F "kestrove ($version) " || fail "$package: changelog names no version $version"
    [ "$(od -An -tx1 -j4 -N4 "$doc/changelog.gz" | tr -d ' ')" = "00000000" ] || fail "$package: changelog.gz holds a time stamp"
    grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright" ||
        fail "$package: the copyright file is not machine-readable"
done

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
# The completion asks the program for setting.ini's ids: the packaged programs beside the packaged settings
# (their own link points into /etc, which this machine need not have).
mkdir "$work/completed"
cp "${programs[@]}" "$work/completed/"
cp "$root/etc/kestrove/setting.ini" "$work/completed/"
for name in kestrove kestrove-cli; do
    bash "$(dirname "$0")/bash_completion.sh" "$root/usr/share/bash-completion/completions/$name" \
        "$work/completed/kestrove-cli" "$work/completed/kestrove" ||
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

# Runtime dependencies for a clean machine: the window's Qt and the command line's package; no Qt for the
# command line.
depends=$(dpkg-deb -f "$window_deb" Depends)
for package in libqt6widgets6 libqt6gui6 libqt6core6 qt6-qpa-plugins; do
    echo "$depends" | grep -q -w -- "$package" || fail "kestrove's Depends lacks $package: $depends"
done
echo "$depends" | grep -q -F "kestrove-cli (= $version)" || fail "kestrove does not depend on kestrove-cli $version: $depends"
depends=$(dpkg-deb -f "$cli_deb" Depends)
echo "$depends" | grep -q -w libudev1 || fail "kestrove-cli's Depends lacks libudev1: $depends"
echo "$depends" | grep -q -i 'qt' && fail "kestrove-cli depends on Qt: $depends"

# Debian's own checker, where it is installed: no error and no warning (overrides carry their reasons).
if command -v lintian >/dev/null 2>&1; then
    for deb in "$cli_deb" "$window_deb"; do
        lintian --fail-on error,warning "$deb" >"$work/lintian" 2>&1 || fail "lintian found errors or warnings in $(basename "$deb")"
        grep -v 'running with root privileges' "$work/lintian"
    done
else
    echo "lintian is not installed: not run"
fi

if [ "$failures" -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "packages $(basename "$cli_deb") and $(basename "$window_deb"): contents as expected"

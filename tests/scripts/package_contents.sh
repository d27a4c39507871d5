#!/usr/bin/env bash
# The Debian package as CPack builds it from this build folder: the programs and setting.ini in one
# folder with links on the PATH, the udev rule scoped to the configured device, a valid desktop entry,
# the icon in the hicolor theme, and the runtime dependencies.
# usage: package_contents.sh BUILD_DIR SETTING_INI
set -u
build=$1
settings=$2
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
    ./opt/kestrove/kestrove ./opt/kestrove/kestrove-cli ./opt/kestrove/setting.ini \
    './usr/bin/kestrove -> /opt/kestrove/kestrove' './usr/bin/kestrove-cli -> /opt/kestrove/kestrove-cli' \
    ./usr/lib/udev/rules.d/70-kestrove.rules \
    ./usr/share/applications/kestrove.desktop \
    ./usr/share/icons/hicolor/48x48/apps/kestrove.png ./usr/share/icons/hicolor/256x256/apps/kestrove.png; do
    grep -q -x -F -- "$path" "$work/files" || fail "not in the package: $path"
done
grep -q -i 'emulat\|demo' "$work/files" && fail "the package holds a demo or emulator file"

dpkg-deb -x "$deb" "$work/root"
root=$work/root

# setting.ini as shipped.
cmp -s "$settings" "$root/opt/kestrove/setting.ini" || fail "setting.ini differs from $settings"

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

# The udev rule: uaccess for the ids of setting.ini, over USB and over Bluetooth, and for nothing else.
id_of() { sed -n -E "s/^[[:space:]]*$1[[:space:]]*=[[:space:]]*(0[xX])?([0-9A-Fa-f]+).*/\\2/Ip" "$settings" | head -1; }
vid=$(printf '%04x' "0x$(id_of VendorID)"); pid=$(printf '%04x' "0x$(id_of ProductID)")
VID=${vid^^}; PID=${pid^^}
rules=$root/usr/lib/udev/rules.d/70-kestrove.rules
grep -v -E '^[[:space:]]*(#|$)' "$rules" >"$work/rules"
[ "$(wc -l <"$work/rules")" -eq 2 ] || fail "expected two rules, found: $(cat "$work/rules")"
grep -q -x -F "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"$vid\", ATTRS{idProduct}==\"$pid\", TAG+=\"uaccess\"" "$work/rules" ||
    fail "no USB rule for $vid:$pid"
grep -q -x -F "SUBSYSTEM==\"hidraw\", KERNELS==\"0005:$VID:$PID.*\", TAG+=\"uaccess\"" "$work/rules" ||
    fail "no Bluetooth rule for 0005:$VID:$PID"
while read -r rule; do
    case $rule in *'TAG+="uaccess"'*) ;; *) fail "a rule without uaccess: $rule" ;; esac
    case $rule in *"$vid"*|*"$VID"*) ;; *) fail "a rule not scoped to the device: $rule" ;; esac
done <"$work/rules"

# Runtime dependencies for a clean machine.
depends=$(dpkg-deb -f "$deb" Depends)
for package in libqt6widgets6 libqt6gui6 libqt6core6 libudev1 qt6-qpa-plugins; do
    echo "$depends" | grep -q -w -- "$package" || fail "Depends lacks $package: $depends"
done

if [ "$failures" -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "package $(basename "$deb"): contents as expected"

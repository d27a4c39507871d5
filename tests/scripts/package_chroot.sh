#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages on a clean Debian system of this machine's release (a minimal debootstrap chroot, from
# the package mirrors this machine's apt uses): kestrove-cli installs alone without Qt, runs and reads
# /etc/kestrove/setting.ini through the link beside it; over the older one-package kestrove (made here
# with what it held) both install and the edited setting.ini moves to kestrove-cli as it was; an edit
# survives a reinstall, "udev-rule --install" writes the rule, removal leaves only the conffile, and a
# purge leaves nothing of the packages.
# Needs root (chroot, mounts). The base system is kept in KESTROVE_CHROOT_CACHE (default
# /var/cache/kestrove-test) with the downloaded packages, so a second run downloads nothing.
# It takes minutes (a first run downloads about 300 MB), so it runs in CI (CI=true) or when asked for with
# KESTROVE_TEST_CHROOT=1. Exit 77 (skipped) otherwise, when not root, or when no package mirror can be reached.
# usage: package_chroot.sh BUILD_DIR
set -u
build=$1
skip() { echo "SKIPPED: $*"; exit 77; }
[ "${CI:-}" = "true" ] || [ "${KESTROVE_TEST_CHROOT:-}" = "1" ] || skip "set KESTROVE_TEST_CHROOT=1 to run it"
[ "$(id -u)" -eq 0 ] || skip "needs root"
cache=${KESTROVE_CHROOT_CACHE:-/var/cache/kestrove-test}
mkdir -p "$cache/archives/partial"
work=$(mktemp -d /var/tmp/kestrove-chroot-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! command -v debootstrap >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null 2>&1 ||
        { apt-get update -qq >/dev/null 2>&1 && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap; } ||
        skip "debootstrap cannot be installed"
fi

# ---- the packages ---------------------------------------------------------------------------------------
for component in cli window; do
    if ! KESTROVE_PACKAGE_AS_BUILT=$component cpack -G DEB -B "$work/pkg" --config "$build/CPackConfig.cmake" \
            >"$work/cpack.log" 2>&1; then
        cat "$work/cpack.log"; echo "FAIL: cpack of $component"; exit 1
    fi
done
cli_deb=$(ls "$work"/pkg/kestrove-cli_*.deb 2>/dev/null | head -1)
window_deb=$(ls "$work"/pkg/kestrove_*.deb 2>/dev/null | head -1)
[ -n "$cli_deb" ] && [ -n "$window_deb" ] || { echo "FAIL: not both packages"; exit 1; }

# ---- a clean system of this machine's release ----------------------------------------------------------
. /etc/os-release
release=$VERSION_CODENAME
sources=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' 2>/dev/null |
    awk -v r="$release" '$2 == r || index($2, r "-") == 1' | sort -u)
mirror=$(echo "$sources" | awk -v r="$release" '$2 == r { print $1; exit }')
[ -n "$mirror" ] || skip "no package mirror for $release in apt's lists (run apt-get update)"
base=$cache/$release-minbase.tar
if [ ! -s "$base" ]; then
    echo "making the base system of $release (kept in $base)"
    if ! debootstrap --variant=minbase --cache-dir="$cache/archives" "$release" "$work/base" "$mirror" \
            >"$work/debootstrap.log" 2>&1; then
        tail -20 "$work/debootstrap.log"
        grep -q -i 'failed getting release file\|couldn.t download\|resolv' "$work/debootstrap.log" &&
            skip "the package mirror cannot be reached"
        echo "FAIL: debootstrap"; exit 1
    fi
    tar -C "$work/base" -cf "$base.new" . && mv "$base.new" "$base"
    rm -rf "$work/base"
fi
root=$work/root
mkdir -p "$root"
tar -C "$root" -xf "$base" || { echo "FAIL: unpacking $base"; exit 1; }
echo "$sources" | awk '{ print "deb " $1 " " $2 " " $3 }' >"$root/etc/apt/sources.list"
rm -f "$root"/etc/apt/sources.list.d/*
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null
cp "$cli_deb" "$root/tmp/kestrove-cli.deb"
cp "$window_deb" "$root/tmp/kestrove.deb"

# ---- the steps inside, in a mount namespace of their own (the mounts end with it) ----------------------
cat >"$root/tmp/steps.sh" <<'STEPS'
set -u
fail() { echo "FAIL: $*"; exit 1; }
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; fail "apt-get update"; }
# The command line alone: no Qt comes with it.
apt-get install -y -qq /tmp/kestrove-cli.deb >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; fail "apt-get install kestrove-cli"; }
qt=$(dpkg-query -W -f '${Package}\n' 2>/dev/null | grep -i 'qt')
[ -z "$qt" ] || fail "Qt came with kestrove-cli: $qt"
ldconfig -p | grep -i 'libQt' && fail "a Qt library is installed with kestrove-cli alone"
ldd /usr/lib/kestrove/kestrove-cli | grep 'not found' && fail "kestrove-cli's libraries are not all installed"
[ -e /usr/lib/kestrove/kestrove ] && fail "kestrove-cli holds the window"

# The program reads /etc/kestrove/setting.ini through the link beside it.
kestrove-cli devices >/tmp/devices.out 2>&1 || { cat /tmp/devices.out; fail "kestrove-cli devices exited $?"; }
cat /tmp/devices.out
grep -q '^/usr/lib/kestrove/setting.ini: vendor 0x0a5c product 0x4502 ' /tmp/devices.out ||
    fail "devices did not read the shipped settings"
dpkg --purge kestrove-cli >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log; fail "dpkg --purge kestrove-cli"; }

# The older kestrove held the command line's files, setting.ini a conffile among them: an edit of it moves
# to kestrove-cli as it is, without a question, when both new packages come in its place.
mkdir -p /tmp/new /tmp/old/DEBIAN
dpkg-deb -x /tmp/kestrove-cli.deb /tmp/new
(cd /tmp/new && cp -a --parents etc usr/lib/kestrove usr/bin usr/lib/udev usr/share/man usr/share/bash-completion /tmp/old/)
mkdir -p /tmp/old/usr/share/doc/kestrove && cp /tmp/new/usr/share/doc/kestrove-cli/* /tmp/old/usr/share/doc/kestrove/
printf 'Package: kestrove\nVersion: 2.0.0\nArchitecture: %s\nMaintainer: test <test@kestrove.invalid>\nDescription: the one package before the split\n' \
    "$(dpkg --print-architecture)" >/tmp/old/DEBIAN/control
echo /etc/kestrove/setting.ini >/tmp/old/DEBIAN/conffiles
dpkg-deb --root-owner-group --build /tmp/old /tmp/kestrove-old.deb >/dev/null || fail "making the older kestrove"
dpkg -i /tmp/kestrove-old.deb >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log; fail "installing the older kestrove"; }
sed -i 's/^VendorID=.*/VendorID=1234/' /etc/kestrove/setting.ini
apt-get install -y -qq /tmp/kestrove-cli.deb /tmp/kestrove.deb </dev/null >/tmp/apt.log 2>&1 ||
    { cat /tmp/apt.log; fail "apt-get install of both over the older kestrove"; }
grep -i "configuration file" /tmp/apt.log && fail "dpkg asked about setting.ini"
grep -q '^VendorID=1234$' /etc/kestrove/setting.ini || fail "the move to kestrove-cli lost the edited setting.ini"
[ "$(dpkg-query -S /etc/kestrove/setting.ini 2>/dev/null)" = "kestrove-cli: /etc/kestrove/setting.ini" ] ||
    fail "setting.ini is not kestrove-cli's: $(dpkg-query -S /etc/kestrove/setting.ini 2>&1)"
[ "$(dpkg-query -W -f '${Version}' kestrove)" != 2.0.0 ] || fail "the older kestrove stayed"
kestrove-cli devices 2>&1 | grep -q 'vendor 0x1234 product 0x4502' || fail "devices did not read the edit"
[ -x /usr/lib/kestrove/kestrove ] || fail "no kestrove program"
ldd /usr/lib/kestrove/kestrove | grep 'not found' && fail "the window's libraries are not all installed"

# The manual pages and the completion are where man and bash-completion look for them.
[ -f /usr/share/man/man1/kestrove-cli.1.gz ] && [ -f /usr/share/man/man1/kestrove.1.gz ] || fail "no manual pages"
completed=$(bash -c '. /usr/share/bash-completion/completions/kestrove-cli
    COMP_WORDS=(kestrove-cli upgrade --no-w); COMP_CWORD=2; _kestrove_cli; echo "${COMPREPLY[*]}"')
[ "$completed" = "--no-wait" ] || fail "the installed completion offers '$completed' for --no-w"

# An administrator's edit survives a reinstall of either package and is what the program reads.
sed -i 's/^VendorID=.*/VendorID=1235/' /etc/kestrove/setting.ini
for deb in /tmp/kestrove-cli.deb /tmp/kestrove.deb; do
    dpkg -i "$deb" >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log; fail "reinstall of $deb"; }
done
grep -q '^VendorID=1235$' /etc/kestrove/setting.ini || fail "the reinstall replaced the edited setting.ini"
kestrove-cli devices 2>&1 | grep -q 'vendor 0x1235 product 0x4502' || fail "devices did not read the edit"

# The rule follows the settings: installed in /etc (no udev here, so nothing to reload).
kestrove-cli udev-rule --install || fail "udev-rule --install exited $?"
kestrove-cli udev-rule | cmp -s - /etc/udev/rules.d/70-kestrove.rules || fail "installed rule differs from the printed one"
grep -q 'idVendor}=="1235"' /etc/udev/rules.d/70-kestrove.rules || fail "installed rule does not name the edited id"

# Removal keeps the conffile only; the purge removes it, its folder and the made rule.
apt-get remove -y -qq kestrove kestrove-cli >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; fail "apt-get remove"; }
[ -e /usr/lib/kestrove ] && fail "/usr/lib/kestrove left after removal"
[ -e /usr/bin/kestrove-cli ] && fail "/usr/bin/kestrove-cli left after removal"
[ -f /etc/kestrove/setting.ini ] || fail "removal took the conffile"
dpkg --purge kestrove kestrove-cli >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log; fail "dpkg --purge"; }
for package in kestrove kestrove-cli; do
    dpkg-query -W "$package" >/dev/null 2>&1 && fail "$package still known to dpkg after the purge"
done
left=$(find / -xdev \( -path /proc -o -path /sys -o -path /tmp -o -path /var/lib/dpkg -o -path /var/lib/apt \
    -o -path /var/cache/apt -o -path /var/log \) -prune -o -iname '*kestrove*' -print)
[ -z "$left" ] || fail "left after the purge: $left"
echo "chroot: kestrove-cli alone without Qt; both over the older kestrove with the edited conffile kept; reinstalled, removed and purged cleanly"
STEPS
unshare --mount --fork bash -c '
    set -e
    root=$1; archives=$2
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    mount --bind "$archives" "$root/var/cache/apt/archives"
    exec chroot "$root" /bin/bash /tmp/steps.sh' _ "$root" "$cache/archives" || failures=$((failures + 1))

if [ "$failures" -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "packages $(basename "$cli_deb") and $(basename "$window_deb"): install, run and purge cleanly on a clean $release"

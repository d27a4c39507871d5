#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows installer under Wine, silently as an IT department runs it: installs into a folder of the
# test's own (/S /D=), the programs answer --version from there, the uninstaller is listed in "Apps and
# features" and the Start menu has its entry; a reinstall keeps an edited setting.ini and puts the
# shipped one beside it as setting.ini.new; the uninstaller takes everything away again.
# usage: installer.sh SETUP_EXE VERSION SHIPPED_SETTING_INI x64|x86 [kestrove-cli.exe]
#   (WINEPREFIX and the rest of Wine's setting from the caller)
set -u
setup=$1 version=$2 shipped=$3 arch=$4 cli=${5:-}
# The registry view the installer writes "Apps and features" into: the 64-bit one, or the 32-bit one.
view=/reg:64
[ "$arch" = x86 ] && view=/reg:32
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
prefix=${WINEPREFIX:?WINEPREFIX is not set}
name=kestrove-installer-test-$$
folder="C:\\$name" unix_folder=$prefix/drive_c/$name
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrove'
shortcut="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Kestrove.lnk"
trap 'rm -rf "$unix_folder"' EXIT

wine "$setup" /S "/D=$folder" || fail "the installer ended with status $?"
for file in kestrove.exe setting.ini licence.txt uninstall.exe ${cli:+kestrove-cli.exe}; do
    [ -f "$unix_folder/$file" ] || fail "not installed: $file"
done
cmp -s "$unix_folder/setting.ini" "$shipped" || fail "setting.ini is not the shipped one"
[ -e "$unix_folder/setting.ini.new" ] && fail "setting.ini.new on a first install"
[ -f "$shortcut" ] || fail "no Start-menu entry"

out=$(wine "$folder\\kestrove.exe" --version 2>&1 | tr -d '\r')
[ "$out" = "kestrove $version" ] || fail "kestrove.exe --version: '$out'"
if [ -n "$cli" ]; then
    out=$(wine "$folder\\kestrove-cli.exe" --version 2>&1 | tr -d '\r')
    [[ $out == *"$version"* ]] || fail "kestrove-cli.exe --version: '$out'"
fi
listed=$(wine reg query "$key" "$view" 2>&1 | tr -d '\r')
for value in "DisplayName    REG_SZ    Kestrove" "DisplayVersion    REG_SZ    $version" \
    "UninstallString    REG_SZ    \"$folder\\uninstall.exe\"" "QuietUninstallString    REG_SZ    \"$folder\\uninstall.exe\" /S"; do
    [[ $listed == *"$value"* ]] || fail "Apps and features lacks: $value"
done

# Reinstalled over an administrator's setting.ini: it stays.
printf '; edited by the administrator\r\n' >>"$unix_folder/setting.ini"
edited=$(cat "$unix_folder/setting.ini")
wine "$setup" /S "/D=$folder" || fail "the second install ended with status $?"
[ "$(cat "$unix_folder/setting.ini")" = "$edited" ] || fail "the edited setting.ini was not kept"
cmp -s "$unix_folder/setting.ini.new" "$shipped" || fail "the shipped setting.ini is not beside it as setting.ini.new"

# _?= runs the uninstaller in place, so the test waits for it (it then leaves itself behind).
wine "$folder\\uninstall.exe" /S "_?=$folder" || fail "the uninstaller ended with status $?"
left=$(cd "$unix_folder" 2>/dev/null && ls | grep -v '^uninstall\.exe$')
[ -z "$left" ] || fail "left after uninstalling: $left"
wine reg query "$key" "$view" >/dev/null 2>&1 && fail "still listed in Apps and features"
[ -e "$shortcut" ] && fail "the Start-menu entry is still there"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "installer: installed, kept an edited setting.ini, uninstalled"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows installer under Wine, silently as an IT department runs it: installs into a folder of the
# test's own (/S /D=), the programs answer --version from there, the text files are the zip's with Windows
# line ends, the uninstaller is listed in "Apps and features" with its size and help, the Start menu has the
# window's and the command prompt's entries; /PATH=1 puts the folder on the system's PATH; a reinstall
# without /D= updates the installed copy and keeps an edited setting.ini (the shipped one beside it as
# setting.ini.new); the uninstaller of a copy left in another folder takes only its own files; the listed
# quiet uninstall has ended when it returns, and takes everything away. Wine writes no menu file of the
# host's meanwhile.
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
other="C:\\$name-other" unix_other=$prefix/drive_c/$name-other
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrove'
environment='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
menu="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
shortcut="$menu/Kestrove.lnk" prompt="$menu/Kestrove command prompt.lnk"
work=$(mktemp -d)
trap 'rm -rf "$unix_folder" "$unix_other" "$work"' EXIT
# What Wine's menu builder would write into the home folder.
host_menus() {
    find "${XDG_DATA_HOME:-$HOME/.local/share}/applications" "${XDG_CONFIG_HOME:-$HOME/.config}/menus" \
        "${XDG_DATA_HOME:-$HOME/.local/share}/desktop-directories" -newer "$work/start" 2>/dev/null
}
touch "$work/start"
sed 's/\r*$/\r/' "$shipped" >"$work/setting.crlf"
listing() { wine reg query "$key" "$view" 2>&1 | tr -d '\r'; }

wine "$setup" /S /PATH=1 "/D=$folder" || fail "the installer ended with status $?"
for file in kestrove.exe setting.ini LICENSE.txt README.txt uninstall.exe ${cli:+kestrove-cli.exe}; do
    [ -f "$unix_folder/$file" ] || fail "not installed: $file"
done
for text in LICENSE.txt README.txt setting.ini; do
    lines=$(wc -l <"$unix_folder/$text")
    crlf=$(grep -c $'\r$' "$unix_folder/$text")
    [ "$lines" -gt 0 ] && [ "$lines" -eq "$crlf" ] || fail "$text: $crlf of $lines lines end in CR LF"
done
cmp -s "$unix_folder/setting.ini" "$work/setting.crlf" || fail "setting.ini is not the shipped one"
[ -e "$unix_folder/setting.ini.new" ] && fail "setting.ini.new on a first install"
[ -f "$shortcut" ] || fail "no Start-menu entry"
[ -z "$cli" ] || [ -f "$prompt" ] || fail "no Start-menu entry for the command prompt"

out=$(wine "$folder\\kestrove.exe" --version 2>&1 | tr -d '\r')
[ "$out" = "kestrove $version" ] || fail "kestrove.exe --version: '$out'"
if [ -n "$cli" ]; then
    out=$(wine "$folder\\kestrove-cli.exe" --version 2>&1 | tr -d '\r')
    [[ $out == *"$version"* ]] || fail "kestrove-cli.exe --version: '$out'"
fi
listed=$(listing)
for value in "DisplayName    REG_SZ    Kestrove" "DisplayVersion    REG_SZ    $version" \
    "UninstallString    REG_SZ    \"$folder\\uninstall.exe\"" \
    "QuietUninstallString    REG_SZ    \"$folder\\uninstall.exe\" /S _?=$folder" \
    "InstallLocation    REG_SZ    $folder" "HelpLink    REG_SZ    $folder\\README.txt" "URLInfoAbout    REG_SZ    " \
    "EstimatedSize    REG_DWORD    0x"; do
    [[ $listed == *"$value"* ]] || fail "Apps and features lacks: $value"
done
path=$(wine reg query "$environment" /v Path "$view" 2>&1 | tr -d '\r')
[[ $path == *";$folder"* ]] || fail "/PATH=1: the folder is not on the PATH: $path"

# Reinstalled without /D= over an administrator's setting.ini: the installed copy is updated, the
# edited file stays.
printf '; edited by the administrator\r\n' >>"$unix_folder/setting.ini"
edited=$(cat "$unix_folder/setting.ini")
rm "$unix_folder/kestrove.exe"
wine "$setup" /S || fail "the second install ended with status $?"
[ -f "$unix_folder/kestrove.exe" ] || fail "the reinstall did not update the installed copy"
[ "$(cat "$unix_folder/setting.ini")" = "$edited" ] || fail "the edited setting.ini was not kept"
cmp -s "$unix_folder/setting.ini.new" "$work/setting.crlf" || fail "the shipped setting.ini is not beside it as setting.ini.new"
[[ $(listing) == *"InstallLocation    REG_SZ    $folder"* ]] || fail "the reinstall moved the listing: $(listing)"

# A copy installed into another folder takes over the listing; the uninstaller of the first copy, left
# behind there, takes only its own files.
wine "$setup" /S "/D=$other" || fail "the install into another folder ended with status $?"
wine "$folder\\uninstall.exe" /S "_?=$folder" || fail "the first copy's uninstaller ended with status $?"
[ -e "$unix_folder/kestrove.exe" ] && fail "the first copy's uninstaller left its program"
[[ $(listing) == *"InstallLocation    REG_SZ    $other"* ]] || fail "the other copy's listing went: $(listing)"
[ -f "$shortcut" ] || fail "the other copy's Start-menu entry went"
path=$(wine reg query "$environment" /v Path "$view" 2>&1 | tr -d '\r')
[[ $path == *";$folder"* ]] && fail "the first copy's folder is still on the PATH: $path"

# The listed quiet uninstall, run as a script runs it, has done its work when it returns.
quiet=$(listing | sed -n 's/^ *QuietUninstallString    REG_SZ    //p')
[ -n "$quiet" ] || fail "no QuietUninstallString"
eval "wine ${quiet//\\/\\\\}" || fail "the quiet uninstall ended with status $?"
left=$(cd "$unix_other" 2>/dev/null && ls | grep -v '^uninstall\.exe$')
[ -z "$left" ] || fail "left after uninstalling: $left"
wine reg query "$key" "$view" >/dev/null 2>&1 && fail "still listed in Apps and features"
[ -e "$shortcut" ] && fail "the Start-menu entry is still there"
[ -e "$prompt" ] && fail "the command prompt's Start-menu entry is still there"

[ -z "$(host_menus)" ] || fail "Wine wrote menu files into the home folder: $(host_menus | head -3)"
if [ "$failures" -ne 0 ]; then exit 1; fi
echo "installer: installed, updated the installed copy, kept an edited setting.ini, uninstalled its own"

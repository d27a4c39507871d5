#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The zip of kestrove-cli.exe as a user unpacks it: one folder with the program, setting.ini, the licence
# and a read-me in Windows line ends; the program runs from there and reads the setting.ini beside it.
# usage: zip.sh ZIP VERSION   (WINEPREFIX and the rest of Wine's setting from the caller)
set -u
zip=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
folder=$(basename "$zip" .zip)

python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$work" ||
    { echo "FAIL: $zip cannot be unpacked"; exit 1; }
[ "$(ls "$work")" = "$folder" ] || fail "the zip holds more than the folder $folder: $(ls "$work")"
[ "$(ls "$work/$folder" | sort | tr '\n' ' ')" = "LICENSE.txt README.txt kestrove-cli.exe setting.ini " ] ||
    fail "the folder holds: $(ls "$work/$folder" | tr '\n' ' ')"
for text in LICENSE.txt README.txt setting.ini; do
    lines=$(wc -l <"$work/$folder/$text")
    crlf=$(grep -c $'\r$' "$work/$folder/$text")
    [ "$lines" -gt 0 ] && [ "$lines" -eq "$crlf" ] || fail "$text: $crlf of $lines lines end in CR LF"
done
grep -q "Kestrove $version" "$work/$folder/README.txt" || fail "README.txt does not name the version"
# Each command that reads a firmware file is shown with one.
for command in inspect check upgrade; do
    grep -q "^  kestrove-cli $command new\.hex " "$work/$folder/README.txt" ||
        fail "README.txt shows kestrove-cli $command without its file"
done

out=$(cd "$work" && wine "$folder/kestrove-cli.exe" --version 2>&1 | tr -d '\r')
[ "$out" = "kestrove-cli $version" ] || fail "kestrove-cli.exe --version: $out"
out=$(cd "$work" && wine "$folder/kestrove-cli.exe" devices 2>&1 | tr -d '\r' | head -1)
[[ $out == *"\\$folder\\setting.ini: vendor 0x0a5c product 0x4502"* ]] ||
    fail "devices does not read the setting.ini beside the program: $out"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "$(basename "$zip"): the program, setting.ini, licence and read-me; runs from the unpacked folder"

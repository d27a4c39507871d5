#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion of kestrove-cli and kestrove, sourced as bash-completion sources it and driven as
# readline drives it (COMP_WORDS, COMP_CWORD): a table of command lines and what TAB offers for each.
# usage: bash_completion.sh COMPLETION_FILE KESTROVE_CLI KESTROVE
set -u
completion=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The programs by their installed names, as the completed command lines name them.
mkdir -p "$work/bin" "$work/files/sub"
ln -s "$(realpath "$2")" "$work/bin/kestrove-cli"
ln -s "$(realpath "$3")" "$work/bin/kestrove"
PATH=$work/bin:$PATH
cd "$work/files" || exit 1
touch fw.hex FW2.HEX notes.txt -- -odd.hex

# shellcheck disable=SC1090
source "$completion" || { echo "FAIL: cannot source $completion"; exit 1; }

# What TAB offers at the end of the line (a trailing space: a new, empty word), sorted, space-separated.
# Words are split as readline splits them: "--device=PATH" is written "--device = PATH".
offered() {
    local line=$1 function
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    function=$(complete -p "${COMP_WORDS[0]}" 2>/dev/null | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
    [ -n "$function" ] || { echo "<no completion for ${COMP_WORDS[0]}>"; return; }
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort -u | tr '\n' ' ' | sed 's/ $//'
}

# --device offers what it takes: the hidraw nodes of the device setting.ini names (by the ids of their HID
# devices); here nodes and sysfs of folders of the test's own.
mkdir "$work/dev" "$work/sys"
touch "$work/dev/hidraw0" "$work/dev/hidraw12" "$work/dev/hidraw3" "$work/dev/hidraw4" "$work/dev/null"
uevent() {  # NODE HID_ID
    mkdir -p "$work/sys/$1/device"
    printf 'DRIVER=hid-generic\nHID_ID=%s\nHID_NAME=x\n' "$2" >"$work/sys/$1/device/uevent"
}
uevent hidraw0 0005:00000A5C:00004502   # the device of the shipped setting.ini, over Bluetooth
uevent hidraw12 0003:00000a5c:00004502  # and over USB
uevent hidraw3 0003:0000046D:0000C52B   # another device
# hidraw4: no sysfs entry
_kestrove_hidraw_nodes=$work/dev/hidraw
_kestrove_hidraw_sysfs=$work/sys
nodes="$work/dev/hidraw0 $work/dev/hidraw12"
printf '[Device]\nVendorID=046D\nProductID=C52B\nUsagePage=1\nUsage=3\n' >"$work/other.ini"

hex="-odd.hex FW2.HEX fw.hex sub"
all="-odd.hex FW2.HEX fw.hex notes.txt sub"
cases=(
    # command line | offered
    "kestrove-cli |check descriptor devices help inspect replay udev-rule upgrade watch"
    "kestrove-cli u|udev-rule upgrade"
    "kestrove-cli --|--help --version"
    "kestrove-cli help up|upgrade"
    "kestrove-cli help upgrade |"
    "kestrove-cli upgrade --no|--no-checksum-file --no-wait"
    "kestrove-cli upgrade --re|--reconnect-timeout --record --require-new-version"
    "kestrove-cli watch --|--count --help --seconds --settings"
    "kestrove-cli inspect -|--help --image --json -h"
    "kestrove-cli devices --device /dev/hidraw0 --a|--address --all"
    "kestrove-cli upgrade |$hex"
    "kestrove-cli check fw.hex |$hex"
    "kestrove-cli upgrade f|fw.hex"
    "kestrove-cli replay --hex |$hex"
    "kestrove-cli upgrade --settings |$all"
    "kestrove-cli upgrade --log n|notes.txt"
    "kestrove-cli inspect fw.hex --image |$all"
    "kestrove-cli descriptor |$all"
    "kestrove-cli upgrade --sha256 |"
    "kestrove-cli upgrade --address |"
    "kestrove-cli watch --seconds |"
    "kestrove-cli udev-rule |"
    "kestrove-cli check --device |$nodes"
    "kestrove-cli check --device $work/dev/hidraw1|$work/dev/hidraw12"
    "kestrove-cli upgrade --device = |$nodes"
    "kestrove-cli check fw.hex --settings $work/other.ini --device |$work/dev/hidraw3"
    "kestrove-cli devices --settings = $work/other.ini --device |$work/dev/hidraw3"
    "kestrove-cli check --settings missing.ini --device |"
    "kestrove-cli upgrade --settings = n|notes.txt"
    "kestrove-cli inspect -- -|-odd.hex"
    "kestrove --|--help --record --version"
    "kestrove -|--help --record --version -h"
    "kestrove --record n|notes.txt"
    "kestrove |"
)
for case in "${cases[@]}"; do
    line=${case%%|*}
    expected=${case#*|}
    got=$(offered "$line")
    [ "$got" = "$expected" ] || fail "'$line': offered '$got', expected '$expected'"
done

if [ "$failures" -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "bash completion: ${#cases[@]} command lines complete as expected"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the direction of #include "folder/file.h" lines between the source folders (docs/design.md).
# Each folder may include its own headers and those of the folders listed for it; a folder missing
# from the table is an error too, so a new folder states its place. Exit status 1 on any violation.
#   scripts/check-includes.sh [SOURCE_ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

core="os shell io settings image hid protocol devinfo upgrade handlers"
declare -A allowed=(
    [os]=""
    [shell]=""
    [io]="os"
    [settings]="io os shell"
    [image]="io"
    [hid]=""
    [hid/linux]="hid"
    [hid/windows]="hid os"
    [bluez]=""
    [protocol]="hid shell"
    [devinfo]="protocol hid shell"
    [upgrade]="devinfo protocol image hid shell"
    [handlers]="upgrade devinfo protocol image hid os shell"
    [record]="hid io os"
    [emulator]="protocol image hid os"
    [cli]="$core hid/linux hid/windows bluez record"
    [app]="$core hid/linux record"
    [winapp]="$core hid/windows"
    [app/bench]="app $core emulator"
    [demo]="app winapp cli $core hid/linux bluez record emulator"
    [tools/kestrove-uhid]="emulator $core"
    [tools/kestrove-bt-peripheral]="tools/kestrove-uhid emulator $core"
    [bench]="cli demo $core hid/linux record emulator"
    [fuzz]="$core hid/linux record"
    [tests]="cli demo winapp $core hid/linux hid/windows bluez record emulator tools/kestrove-uhid tools/kestrove-bt-peripheral tests/support"
    [tests/support]="cli demo $core hid/linux record emulator"
    [tests/qt]="app cli demo $core hid/linux record emulator tests/support"
)

# The folder a path belongs to: the longest table key that is a prefix of it.
folder_of() {
    local path=$1 best="" key
    for key in "${!allowed[@]}"; do
        if [[ $path == "$key"/* && ${#key} -gt ${#best} ]]; then best=$key; fi
    done
    printf '%s' "$best"
}

status=0
while IFS= read -r file; do
    from=$(folder_of "$file")
    if [ -z "$from" ]; then
        echo "$file: folder not in the include table (scripts/check-includes.sh)" >&2
        status=1
        continue
    fi
    while IFS=: read -r line header; do
        # Only project headers named by folder; generated headers and system headers are not checked.
        [[ $header == */* ]] || continue
        to=$(folder_of "$header")
        [ -n "$to" ] || continue
        [ "$to" = "$from" ] && continue
        if [[ " ${allowed[$from]} " != *" $to "* ]]; then
            echo "$file:$line: $from/ may not include $to/ ($header)" >&2
            status=1
        fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" | sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/')
done < <(git ls-files -- '*.cpp' '*.h')

[ $status -eq 0 ] && echo "includes follow the folder directions"
exit $status

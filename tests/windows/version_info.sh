#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What Explorer shows of the shipped programs: each has its icon and a version block naming the program,
# its version and who made it.
# usage: version_info.sh VERSION ICON PROGRAM.exe...
set -u
version=$1 icon=$2
shift 2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for program in "$@"; do
    name=$(basename "$program")
    # The version block's texts are UTF-16.
    texts=$(strings -e l "$program")
    for text in CompanyName "Kestrove contributors" OriginalFilename "$name" FileVersion "$version" ProductName; do
        grep -q -x -F -- "$text" <<<"$texts" || fail "$name: no \"$text\" in its version block"
    done
    # The first picture of the icon file is in the program.
    python3 - "$icon" "$program" <<'PY' || fail "$name: the icon is not in the program"
import struct, sys
ico = open(sys.argv[1], "rb").read()
size, offset = struct.unpack_from("<II", ico, 6 + 8)
sys.exit(0 if ico[offset:offset + size] in open(sys.argv[2], "rb").read() else 1)
PY
done
[ "$failures" -eq 0 ] && echo "version blocks and icons: $*"
[ "$failures" -eq 0 ]

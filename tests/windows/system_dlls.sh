#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows programs run from any folder on a bare Windows: they import only DLLs that Windows itself
# ships (no C++ runtime, no thread library beside them).
# usage: system_dlls.sh OBJDUMP PROGRAM.exe...
set -u
objdump=$1
shift
system='^(advapi32|bcrypt|comctl32|comdlg32|gdi32|hid|kernel32|msvcrt|ole32|setupapi|shell32|shlwapi|user32|uxtheme)\.dll$'
failures=0
for program in "$@"; do
    dlls=$("$objdump" -p "$program" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
    [ -n "$dlls" ] || { echo "FAIL: $program: no imports read"; failures=$((failures + 1)); continue; }
    for dll in $dlls; do
        if ! [[ $dll =~ $system ]]; then
            echo "FAIL: $(basename "$program") imports $dll, which Windows does not ship"
            failures=$((failures + 1))
        fi
    done
    echo "$(basename "$program"): $(echo $dlls)"
done
[ "$failures" -eq 0 ]

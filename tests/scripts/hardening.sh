#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The built programs carry the hardening of the build: a position-independent executable (ELF type DYN
# with the PIE flag), relocations read-only and bound at start (GNU_RELRO and BIND_NOW), fortified libc
# calls (__*_chk) and stack protection (__stack_chk_fail). Reads the ELF headers, not the flags.
# First proves the checks on a program built without hardening, which must fail them.
# usage: hardening.sh CXX_COMPILER PROGRAM...
set -u
compiler=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prints one line per missing property; nothing when the program is hardened.
missing() {
    local program=$1 dynamic
    readelf -h "$program" 2>/dev/null | grep -q -E '^ +Type: +DYN' || echo "not position-independent (ELF type is not DYN)"
    dynamic=$(readelf -d -W "$program" 2>/dev/null)
    echo "$dynamic" | grep -q -E '\(FLAGS_1\) +Flags:.* PIE' || echo "no PIE flag in FLAGS_1"
    echo "$dynamic" | grep -q -E '\(FLAGS\) +.*BIND_NOW|\(FLAGS_1\) +Flags:.* NOW|\(BIND_NOW\)' ||
        echo "not bound at start (no BIND_NOW)"
    readelf -l -W "$program" 2>/dev/null | grep -q -w GNU_RELRO || echo "no read-only relocations (GNU_RELRO)"
    local symbols
    symbols=$(readelf --dyn-syms -W "$program" 2>/dev/null | awk '{ print $8 }')
    echo "$symbols" | grep -q -E '^__[a-z_]+_chk(@|$)' || echo "no fortified libc call (__*_chk)"
    echo "$symbols" | grep -q -E '^__stack_chk_fail(@|$)' || echo "no stack protection (__stack_chk_fail)"
}

# A program whose strcpy, printf and stack buffer would be hardened, built without any of it.
cat >"$work/plain.cpp" <<'CPP'
#include <cstdio>
#include <cstring>
int main(int argc, char** argv) {
    char buffer[64];
    std::strcpy(buffer, argc > 1 ? argv[1] : "x");
    std::printf("%s\n", buffer);
    return 0;
}
CPP
if ! "$compiler" -O2 -fno-pie -no-pie -fno-stack-protector -U_FORTIFY_SOURCE -Wl,-z,norelro -Wl,-z,lazy \
        "$work/plain.cpp" -o "$work/plain" 2>"$work/cc.log"; then
    cat "$work/cc.log"; echo "FAIL: cannot build the unhardened program"; exit 1
fi
expected=6
found=$(missing "$work/plain" | wc -l)
[ "$found" -eq "$expected" ] ||
    { missing "$work/plain"; echo "FAIL: the checks found $found of $expected faults of an unhardened program"; exit 1; }

status=0
for program in "$@"; do
    faults=$(missing "$program")
    if [ -n "$faults" ]; then
        echo "$faults" | sed "s|^|FAIL: $program: |"
        status=1
    fi
done
[ "$status" -eq 0 ] && echo "hardened: $*"
exit "$status"

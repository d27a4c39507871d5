#!/usr/bin/env bash
# kestrove-cli upgrade end to end on the emulated device (the test build kestrove-cli-emulated):
# a full upgrade exits 0 with the program's lines; every failure exits non-zero.
# usage: cli_upgrade.sh KESTROVE_CLI_EMULATED SETTING_INI
set -u
cli=$1
settings=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
T='[0-2][0-9]:[0-5][0-9]:[0-5][0-9]   '  # the log's time prefix

"$cli" write-sample "$work/new.hex" >/dev/null || { echo "FAIL: write-sample"; exit 1; }
"$cli" write-sample --device-id 1111 "$work/other-device.hex" >/dev/null || { echo "FAIL: write-sample"; exit 1; }

# ---- the upgrade that works -------------------------------------------------------------------
"$cli" upgrade "$work/new.hex" --settings "$settings" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 0 ] || fail "upgrade exited $rc: $(cat "$work/err")"
expect_in_order() {  # FILE REGEX...: each regex matches a line after the line the previous one matched
    local file=$1; shift
    local from=1 n
    for re in "$@"; do
        n=$(tail -n +"$from" "$file" | grep -n -E -m1 -- "$re" | cut -d: -f1)
        if [ -z "$n" ]; then fail "no line /$re/ (after line $((from - 1))) in $file"; return; fi
        from=$((from + n))
    done
}
expect_in_order "$work/out" \
    '^-- Connected!$' \
    '^ Version: 102 B0000102$' \
    "^${T}Connecting to device$" \
    "^${T}Downloading data to device - Successful!$" \
    "^${T}Verifying data - Successful!$" \
    "^${T}Updating data - Successful!$" \
    "^${T}Update Completed!$" \
    '^-- Current Ver: 110 B0000110   Former Ver: 102 B0000102$' \
    '^ Version: 110 B0000110$'
grep -q $'\e' "$work/out" && fail "escape sequences in the output of a pipe"
[ -s "$work/err" ] && fail "unexpected error output: $(cat "$work/err")"

# --no-wait ends at "Update Completed!" (the device may still be quick enough to show its version).
"$cli" upgrade "$work/new.hex" --settings "$settings" --no-wait >"$work/out" 2>&1
rc=$?
[ "$rc" -eq 0 ] || fail "--no-wait exited $rc"
grep -q -E "^${T}Update Completed!$" "$work/out" || fail "--no-wait: no completion line"

# ---- failures: name | environment | arguments | exit status | a line of the output ----------------
while IFS='|' read -r name env args status line; do
    [ -z "$name" ] && continue
    # shellcheck disable=SC2086
    env $env "$cli" upgrade $args >"$work/out" 2>&1
    rc=$?
    [ "$rc" -eq "$status" ] || fail "$name: exit status $rc, expected $status"
    grep -q -E -- "$line" "$work/out" || fail "$name: no line /$line/ in: $(tail -5 "$work/out")"
    grep -q -E "^${T}Update Completed!$" "$work/out" && fail "$name: reported completion"
done <<CASES
file for another device||$work/other-device.hex --settings $settings|1|^${T}The \\*\\.hex file is not suitable for this deivce\\(01\\)!$
no device|KESTROVE_EMULATED_DEVICE=none|$work/new.hex --settings $settings|1|no device matches
power cut during the download|KESTROVE_EMULATED_FAULT=100|$work/new.hex --settings $settings|1|^${T}Error - 
missing file||$work/missing.hex --settings $settings|1|^${T}Unable to open hex file!$
path too short||ab --settings $settings|1|^${T}Please select a hex file first!$
settings missing||$work/new.hex --settings $work/none.ini|2|Setting.ini
no file given||--settings $settings|2|FILE\\.hex is required
unknown option||$work/new.hex --bogus|2|not expected: --bogus
CASES

if [ "$failures" -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "kestrove-cli upgrade: all cases passed"

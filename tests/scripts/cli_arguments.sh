#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# kestrove-cli's command line: a table of argument lists, each with the exit status and the first line
# of the output (standard output and error together) it must give.
# usage: cli_arguments.sh KESTROVE_CLI_EMULATED SETTING_INI
set -u
cli=$(realpath "$1")
settings=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
"$cli" write-sample "$work/new.hex" >/dev/null || { echo "FAIL: write-sample"; exit 1; }
printf '\x05\x01\x09\x02\xa1\x01\xc0' >"$work/mouse.bin"
cp "$work/new.hex" "$work/-dash.hex"

# arguments | exit status | first line (extended regular expression); $work and $settings are expanded.
while IFS='|' read -r args status line; do
    [ -z "$args$status" ] && continue
    args=${args//\$work/$work}
    args=${args//\$settings/$settings}
    # shellcheck disable=SC2086
    (cd "$work" && "$cli" $args) >"$work/out" 2>&1
    rc=$?
    first=$(head -n 1 "$work/out")
    [ "$rc" -eq "$status" ] || fail "'$args': exit status $rc, expected $status ($first)"
    [[ "$first" =~ $line ]] || fail "'$args': first line '$first' does not match /$line/"
done <<'CASES'
|2|^Kestrove: firmware files
--help|0|^Kestrove: firmware files
-?|0|^Kestrove: firmware files
upgrade -?|0|^upgrade the selected devices at once
inspect -- -?|1|^Load result: 2$
-h|0|^Kestrove: firmware files
help|0|^Kestrove: firmware files
help upgrade|0|^upgrade the selected devices at once
help bogus|2|^kestrove-cli-emulated: unknown command 'bogus'$
--version|0|^kestrove-cli-emulated [0-9]+\.[0-9]+\.[0-9]+$
bogus|2|^kestrove-cli-emulated: unknown command 'bogus'$
--bogus|2|^kestrove-cli-emulated: unknown option '--bogus'$
inspect --help|0|^load a firmware HEX file
inspect -h|0|^load a firmware HEX file
descriptor --help|0|^print the top-level collections
devices -h|0|^list the HID interfaces
watch --help|0|^print HID interfaces as they arrive
upgrade -h|0|^upgrade the selected devices at once
upgrade $work/new.hex --help|0|^upgrade the selected devices at once
inspect|2|^kestrove-cli-emulated inspect: FILE\.hex is required$
inspect $work/new.hex $work/new.hex|2|^kestrove-cli-emulated inspect: .*not expected: .*new\.hex$
inspect $work/new.hex --image|2|^kestrove-cli-emulated inspect: --image: .*missing$
inspect $work/new.hex --bogus|2|^kestrove-cli-emulated inspect: .*not expected: --bogus$
inspect $work/new.hex|0|^Load result: 0$
inspect -- -dash.hex|0|^Load result: 0$
inspect -- $work/missing.hex|1|^Load result: 2$
descriptor|2|^kestrove-cli-emulated descriptor: FILE is required$
descriptor $work/mouse.bin|0|mouse\.bin: 7 bytes, 1 top-level collection
descriptor -- -missing.bin|1|^kestrove-cli descriptor: -missing\.bin: cannot read
watch --seconds -1|2|^kestrove-cli-emulated watch: --seconds: .*-1
upgrade $work/new.hex --settings $settings --reconnect-timeout 0|2|^kestrove-cli-emulated upgrade: --reconnect-timeout: .*0
upgrade $work/new.hex --settings $settings --reconnect-timeout 3601|2|^kestrove-cli-emulated upgrade: --reconnect-timeout: .*3601
upgrade $work/new.hex --settings $settings --reconnect-timeout soon|2|^kestrove-cli-emulated upgrade: --reconnect-timeout: .*soon
watch --seconds=abc|2|^kestrove-cli-emulated watch: --seconds: .*abc
watch --count 5x|2|^kestrove-cli-emulated watch: --count: .*5x
watch --seconds 0 --settings $settings|0|^watching for 0 s
watch --seconds 0 --settings=$settings --count 1|0|^watching for 0 s
devices --settings|2|^kestrove-cli-emulated devices: --settings: .*missing$
devices --settings $settings extra|2|^kestrove-cli-emulated devices: .*not expected: extra$
devices --settings $settings|0|setting\.ini: vendor 0x[0-9a-f]{4} product
upgrade|2|^kestrove-cli-emulated upgrade: FILE\.hex is required$
upgrade --settings $settings|2|^kestrove-cli-emulated upgrade: FILE\.hex is required$
upgrade $work/new.hex $work/new.hex|2|^kestrove-cli-emulated upgrade: .*not expected
upgrade $work/new.hex --bogus|2|^kestrove-cli-emulated upgrade: .*not expected: --bogus$
upgrade $work/new.hex --settings $work/none.ini|2|Setting\.ini
upgrade $work/new.hex --device|2|^kestrove-cli-emulated upgrade: --device: .*missing
upgrade $work/new.hex --log|2|^kestrove-cli-emulated upgrade: --log: .*missing
upgrade --device $work/x $work/new.hex --settings $settings|4|^kestrove-cli upgrade: no matching device at
check --help|0|^check without writing
check|2|^kestrove-cli-emulated check: FILE\.hex is required$
check $work/new.hex --require-new-version|2|^kestrove-cli-emulated check: .*not expected: --require-new-version$
check $work/new.hex --settings $settings --address 12|2|^kestrove-cli check: '12' is not a Bluetooth address
CASES

# "help COMMAND" and "COMMAND --help" are one text; each command's help gives its own exit statuses.
commands=$("$cli" --help | awk '/^Subcommands:$/ { on = 1; next } on && /^$/ { exit } on { print $1 }')
[ -n "$commands" ] || fail "--help lists no commands"
for command in $commands; do
    "$cli" help "$command" >"$work/help" 2>&1 || fail "help $command exited $?"
    "$cli" "$command" --help >"$work/own" 2>&1 || fail "$command --help exited $?"
    cmp -s "$work/help" "$work/own" || fail "help $command and $command --help differ: $(diff "$work/help" "$work/own" | head -4)"
    grep -q -x "Usage: kestrove-cli-emulated $command .*" "$work/own" || fail "$command --help: $(grep Usage "$work/own")"
    grep -q -i "^exit status" "$work/own" || fail "$command --help gives no exit status"
done
# A path of 260 characters or more: inspect refuses it as upgrade does, with the same words.
long="$work/$(printf 'f%.0s' {1..120})/$(printf 'g%.0s' {1..120})"
mkdir -p "$long" && cp "$work/new.hex" "$long/new.hex"
"$cli" inspect "$long/new.hex" >"$work/inspect.out" 2>&1
rc=$?
[ "$rc" -eq 1 ] || fail "inspect of a long path: exit status $rc"
grep -q -F "$long/new.hex: cannot read: a path of 260 characters or more: move or copy the file" "$work/inspect.out" ||
    fail "inspect of a long path: $(cat "$work/inspect.out")"
"$cli" upgrade "$long/new.hex" --settings "$settings" >"$work/upgrade.out" 2>&1
grep -q -F "$long/new.hex: cannot read: a path of 260 characters or more: move or copy the file" "$work/upgrade.out" ||
    fail "upgrade of a long path: $(cat "$work/upgrade.out")"

# A setting.ini value with characters after its number is read by the rule, and named.
printf '[Device]\nVendorID=0A5G\nProductID=4502\nUsagePage=1\nUsage=3\n' >"$work/odd.ini"
"$cli" devices --settings "$work/odd.ini" >/dev/null 2>"$work/odd.err"
grep -q -F 'VendorID=0A5G is read as 0x00A5: "G" after the number is not part of it' "$work/odd.err" ||
    fail "devices does not warn about VendorID=0A5G: $(cat "$work/odd.err")"

# The main job first.
[ "$(echo $commands | cut -d' ' -f1-4)" = "upgrade check inspect devices" ] ||
    fail "the commands are listed as: $(echo $commands)"
# "/?" asks for the help as "-?" does (quoted here: the shell would take it for a pattern).
"$cli" '/?' >"$work/help" 2>&1 && "$cli" --help >"$work/own" 2>&1 && cmp -s "$work/help" "$work/own" ||
    fail "/? is not --help: $(head -2 "$work/help")"
"$cli" inspect '/?' >"$work/help" 2>&1 && "$cli" inspect --help >"$work/own" 2>&1 && cmp -s "$work/help" "$work/own" ||
    fail "inspect /? is not inspect --help: $(head -2 "$work/help")"
"$cli" help >"$work/help" 2>&1 && "$cli" --help >"$work/own" 2>&1 && cmp -s "$work/help" "$work/own" ||
    fail "help and --help differ"
"$cli" check --help >"$work/own"
grep -q '^  0  the upgrade would start on every selected device' "$work/own" || fail "check --help lacks its own 0"
grep -q -E '^  3  |upgraded and confirmed' "$work/own" && fail "check --help shows upgrade's statuses"
"$cli" upgrade --help | grep -q '^  3  written but not confirmed' || fail "upgrade --help lacks its 3"
# The emulated program names itself, and lists the settings of its devices.
"$cli" --help >"$work/own"
grep -q '^Usage: kestrove-cli-emulated ' "$work/own" || fail "--help: $(grep Usage "$work/own")"
for setting in DEVICE DEVICES FAULT SIGTERM RENAME UDEV_RULES LATENCY_MS; do
    grep -q "^  KESTROVE_EMULATED_$setting=" "$work/own" || fail "--help does not list KESTROVE_EMULATED_$setting"
done
"$cli" upgrade --bogus 2>&1 | grep -q -x "Run 'kestrove-cli-emulated upgrade --help' for the usage." ||
    fail "a usage error names another program"

if [ "$failures" -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "kestrove-cli arguments: all cases passed"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Text that is not ASCII, in a console: kestrove-cli-emulated.exe runs on a terminal of its own (script(1)
# gives it one, and Wine a console on it), and the file name "Zoë\Téléchargements\..." and the log's
# full-width "！" come out as they are, not as "ZoÃ«".
# usage: console_text.sh KESTROVE_CLI_EMULATED_EXE   (WINEPREFIX and the rest of Wine's setting from the caller)
set -u
emulated=$1
command -v script >/dev/null || { echo "script(1) is not installed: no terminal to run on"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
folder="$work/Zoë/Téléchargements"
mkdir -p "$folder"
win_folder=$(winepath -w "$folder" 2>/dev/null | tr -d '\r')
[ -n "$win_folder" ] || { echo "FAIL: winepath"; exit 1; }
printf 'wine %q inspect %q\n' "$emulated" "$win_folder\\missing.hex" >"$work/run.sh"
LANG=C.UTF-8 script -qec "bash $work/run.sh" "$work/typescript" >/dev/null 2>&1
# What the terminal shows, without its escape sequences, carriage returns and blanks (Wine's console moves
# the cursor over a blank instead of writing it).
shown=$(sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/[\r ]//g' "$work/typescript")
[[ $shown == *'Zoë\Téléchargements\missing.hex:cannotread'* ]] || fail "the file name is not shown as it is"
[[ $shown == *'Error！Readinghexfilefailed!'* ]] || fail "the log's full-width ！ is not shown as it is"
[[ $shown == *'Ã'* ]] && fail "UTF-8 bytes shown as single characters"
if [ "$failures" -ne 0 ]; then
    echo "--- the terminal showed:"
    echo "$shown"
    exit 1
fi
echo "kestrove-cli-emulated.exe in a console: Zoë and ！ as they are"

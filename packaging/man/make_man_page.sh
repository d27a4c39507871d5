#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A program's manual page, made by help2man from its --help and --version and an include file with the
# sections its help does not hold, compressed as Debian wants it (maximum compression, no name or time).
# With --commands, the page also gets every command of kestrove-cli with its options (command_sections.sh).
# The page's date is the changelog's, so the same sources make the same page.
# usage: make_man_page.sh HELP2MAN CHANGELOG OUTPUT.1.gz PROGRAM SUMMARY INCLUDE.h2m [--commands]
set -euo pipefail
help2man=$1 changelog=$2 output=$3 program=$4 summary=$5 include=$6 commands=${7:-}
released=$(sed -n 's/^ -- .*>  //p' "$changelog" | head -n 1)
SOURCE_DATE_EPOCH=$(date -d "$released" +%s) || { echo "make_man_page.sh: no date in $changelog" >&2; exit 1; }
export SOURCE_DATE_EPOCH LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

includes=()
if [ "$commands" = --commands ]; then
    "$(dirname "$0")/command_sections.sh" "$program" >"$work/commands.h2m"
    includes+=(--include="$work/commands.h2m")  # first: its sections come before those of INCLUDE
fi
# The window program answers --help and --version before it looks for a display.
QT_QPA_PLATFORM=offscreen "$help2man" --no-info --no-discard-stderr --section=1 --name="$summary" \
    "${includes[@]}" --include="$include" --output="$work/page.1" "$program"
gzip -9 -n -c "$work/page.1" >"$output.new"
mv "$output.new" "$output"

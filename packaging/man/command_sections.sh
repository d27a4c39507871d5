#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints the sections of kestrove-cli's manual page that help2man cannot make from "kestrove-cli --help":
# the synopsis of every command and each command's help (options, arguments, notes, its exit statuses).
# Written as a help2man include file.
# usage: command_sections.sh KESTROVE_CLI
set -euo pipefail
cli=$1

# The commands, as the program's help lists them.
mapfile -t commands < <("$cli" --help | awk '/^Subcommands:$/ { on = 1; next } on && /^$/ { exit }
    on && /^  [^ ]/ { print $1 }')
[ "${#commands[@]}" -gt 0 ] || { echo "command_sections.sh: $cli --help lists no commands" >&2; exit 1; }

top_usage=$("$cli" --help | sed -n 's/^Usage: //p' | head -n 1)
for command in "${commands[@]}"; do
    echo "=== $command"
    "$cli" "$command" --help
done | awk -v top_usage="$top_usage" -f "$(dirname "$0")/command_sections.awk"

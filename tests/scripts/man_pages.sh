#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual pages as built: every command that "kestrove-cli --help" lists has its section in
# kestrove-cli(1) with every option and argument its own --help lists and its own exit statuses (upgrade's
# table in upgrade's section, check's in check's), each program's options are in its page, the files are
# named, and man renders the pages without a warning.
# usage: man_pages.sh MAN_FOLDER KESTROVE_CLI [KESTROVE]
set -u
folder=$1
cli=$2
window=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A page's roff source as plain text: escapes and font changes gone, one line per roff line.
plain() { zcat "$1" | sed -e 's/\\f[BIRP]//g' -e 's/\\[,/]//g' -e 's/\\-/-/g' -e 's/\\&//g' -e 's/\\e/\\/g'; }

# The option names (and arguments) of a help text's Positionals: and Options: blocks, -h,--help aside.
help_rows() {
    awk '/^(Positionals|Options):$/ { on = 1; next } on && /^$/ { on = 0 } on && /^  [^ ]/ { print $1 }' |
        grep -v -x -- '-h,--help'
}

plain "$folder/kestrove-cli.1.gz" >"$work/cli" || fail "no kestrove-cli.1.gz in $folder"
commands=$("$cli" --help | awk '/^Subcommands:$/ { on = 1; next } on && /^$/ { exit } on { print $1 }')
[ -n "$commands" ] || fail "kestrove-cli --help lists no commands"
for command in $commands; do
    # The command's section: from its heading to the next heading.
    awk -v head=".SS \"kestrove-cli $command " 'index($0, head) == 1 { on = 1; next } on && /^\.S[HS] / { exit }
        on' "$work/cli" >"$work/section"
    [ -s "$work/section" ] || { fail "kestrove-cli(1) has no section for '$command'"; continue; }
    grep -q -F "kestrove-cli $command " <(sed -n '/^\.SH SYNOPSIS/,/^\.SH /p' "$work/cli") ||
        fail "the synopsis lacks $command"
    "$cli" "$command" --help | help_rows >"$work/rows"
    cat "$work/rows" >>"$work/all_rows"
    while read -r row; do
        # Each option or argument is the tag (the line after .TP) of its own paragraph.
        grep -A1 -x '\.TP' "$work/section" | grep -q -E -- "^$row( |\$)" || fail "$command: $row is not in the page"
    done <"$work/rows"
    summary=$("$cli" "$command" --help | head -n 1)
    grep -q -x -F -- "$summary" "$work/section" || fail "$command: its summary is not in the page"
    # The command's own exit statuses, as its help gives them, and no other command's.
    "$cli" "$command" --help | awk 'tolower($0) == "exit status:" { on = 1; next } /^Exit status: / { on = 1 }
        on && /^$/ { on = 0 } on' >"$work/statuses"
    [ -s "$work/statuses" ] || fail "$command: its help gives no exit status"
    while IFS= read -r line; do
        grep -q -x -F -- "$line" "$work/section" || fail "$command: '$line' of its exit statuses is not in its section"
    done <"$work/statuses"
    diff <(grep -E '^  [0-9]+  ' "$work/statuses") <(grep -E '^  [0-9]+  ' "$work/section") >/dev/null ||
        fail "$command: its section's exit status table is not its help's"
done
[ -s "$work/all_rows" ] || fail "no command's --help lists options or arguments"
[ "$(grep -c -x '\.SH "EXIT STATUS"' "$work/cli")" -eq 1 ] || fail "kestrove-cli(1) has no EXIT STATUS section"
for option in --version -h --help; do
    grep -A1 -x '\.TP' "$work/cli" | grep -q -e "$option" || fail "kestrove-cli(1) lacks $option"
done
for file in /usr/lib/kestrove/setting.ini /etc/kestrove/setting.ini 70-kestrove.rules; do
    grep -q -F "$file" "$work/cli" || fail "kestrove-cli(1) does not name $file"
done

if [ -n "$window" ]; then
    plain "$folder/kestrove.1.gz" >"$work/window" || fail "no kestrove.1.gz in $folder"
    options=$(QT_QPA_PLATFORM=offscreen "$window" --help | awk '/^Options:$/ { on = 1; next } on && /^  -/ {
        gsub(/,/, " "); for (i = 1; i <= NF && $i ~ /^-/; i++) print $i }')
    [ -n "$options" ] || fail "kestrove --help lists no options"
    for option in $options; do
        grep -A1 -x '\.TP' "$work/window" | grep -q -e "$option" || fail "kestrove(1) lacks $option"
    done
    grep -q -F /etc/kestrove/setting.ini "$work/window" || fail "kestrove(1) does not name setting.ini"
fi

# man's own warnings (lintian reports them too).
if command -v man >/dev/null 2>&1; then
    for page in "$folder"/*.1.gz; do
        warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "man warns on $(basename "$page"): $warnings"
    done
fi

if [ "$failures" -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "manual pages: every command and option is in them"

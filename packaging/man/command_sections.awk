# SPDX-License-Identifier: MIT
# Turns the help of each command (after a line "=== COMMAND") into roff for help2man's include file.
# A command's help: its summary, "Usage: ...", blocks of "Positionals:" and "Options:" rows, then free
# text; a block of that text headed "exit status:" is the command's table of exit statuses.

function roff(text) {
    gsub(/\\/, "\\e", text)
    gsub(/-/, "\\-", text)
    if (text ~ /^[.']/) text = "\\&" text
    return text
}

# An option row's names in bold, its value's name in italics: "--device PATH ..." -> \fB--device\fR \fIPATH\fR ...
function tag(text,    words, n, i, out, word) {
    n = split(text, words, " ")
    for (i = 1; i <= n; i++) {
        word = roff(words[i])
        if (words[i] ~ /^--?[A-Za-z]/) word = "\\fB" word "\\fR"
        else if (words[i] ~ /^[A-Z][A-Za-z0-9_.]*(:.*)?$/ && words[i] != "REQUIRED") word = "\\fI" word "\\fR"
        out = out (i > 1 ? " " : "") word
    }
    return out
}

function synopsis(usage,    name, rest) {
    # "kestrove-cli check [OPTIONS] FILE.hex": the program and command in bold, the rest as written.
    name = usage; rest = ""
    if (match(usage, /^[^ ]+( [a-z][a-z-]*)?/)) {
        name = substr(usage, 1, RLENGTH); rest = substr(usage, RLENGTH + 2)
    }
    # One line: a line "[OPTIONS]" alone would start a section of the include file.
    return "\\fB" roff(name) "\\fR" (rest == "" ? "" : " " tag(rest)) "\n"
}

# Ends the free text's open paragraph or preformatted lines.
function close_text() {
    if (preformatted) out_command = out_command ".fi\n"
    preformatted = 0; in_paragraph = 0
}

function text_line(line) {
    if (line == "") { close_text(); return }
    if (line ~ /^ /) {
        if (!preformatted) { out_command = out_command (in_paragraph ? "" : ".PP\n") ".nf\n"; preformatted = 1 }
        out_command = out_command roff(line) "\n"
        return
    }
    if (preformatted) close_text()
    if (!in_paragraph) { out_command = out_command ".PP\n"; in_paragraph = 1 }
    out_command = out_command roff(line) "\n"
}

function finish_command() {
    if (command == "") return
    close_text()
    out_command = out_command table
    commands_roff = commands_roff out_command
    command = ""
}

BEGIN { synopsis_roff = synopsis(top_usage) }

/^=== / {
    finish_command()
    command = substr($0, 5); line_no = 0; out_command = ""; rows = 0; in_table = 0; table = ""
    in_paragraph = 0; preformatted = 0
    next
}
{ line_no++ }
line_no == 1 { summary = $0; next }
/^Usage: / {
    usage = substr($0, 8)
    synopsis_roff = synopsis_roff ".br\n" synopsis(usage)
    out_command = ".SS \"" roff(usage) "\"\n" roff(summary) "\n"
    next
}
/^(Positionals|Options):$/ { rows = 1; next }
rows && /^$/ { rows = 0; next }
rows && /^                    +[^ ]/ { sub(/^ +/, ""); out_command = out_command roff($0) "\n"; next }
# Every command answers -h and --help; the page says so once.
rows && /^  -h,--help  / { help_row = 1; next }
rows && help_row && /^                    +[^ ]/ { next }
rows && /^  [^ ]/ {
    help_row = 0
    row = substr($0, 3)
    if (match(row, /  +/)) { name = substr(row, 1, RSTART - 1); text = substr(row, RSTART + RLENGTH) }
    else { name = row; text = "" }
    out_command = out_command ".TP\n" tag(name) "\n" (text == "" ? "" : roff(text) "\n")
    next
}
tolower($0) == "exit status:" { close_text(); in_table = 1; table = ".PP\nExit status:\n.nf\n"; next }
in_table && /^$/ { in_table = 0; table = table ".fi\n"; next }
in_table { table = table roff($0) "\n"; next }
{ text_line($0) }

END {
    if (in_table) table = table ".fi\n"
    finish_command()
    printf "[SYNOPSIS]\n%s", synopsis_roff
    printf "[COMMANDS]\n%s", commands_roff
}

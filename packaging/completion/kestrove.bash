# SPDX-License-Identifier: MIT
# Bash completion for kestrove and kestrove-cli, installed under both names. The commands and options
# are read from the programs' own --help, so they follow the installed version: commands, each command's
# options, firmware files (*.hex) where one is asked for, after --device the hidraw nodes of the device
# that setting.ini names (what --device takes).

# Where --device looks for the nodes to offer, and for the ids of their HID devices.
_kestrove_hidraw_nodes=/dev/hidraw
_kestrove_hidraw_sysfs=/sys/class/hidraw

# The nodes --device takes: those whose HID device has the vendor and product id of setting.ini (the
# --settings file of the command line, else the program's own), as the first line of `devices --json`
# gives them, before any device is opened.
_kestrove_device_nodes() {
    local program=$1 settings=$2 ids vendor product node
    ids=$("$program" devices --json ${settings:+--settings "$settings"} 2>/dev/null | head -n 1 |
        sed -n 's/.*"vendor_id":\([0-9]*\),"product_id":\([0-9]*\).*/\1 \2/p')
    [ -n "$ids" ] || return 0
    read -r vendor product <<<"$ids"
    ids=$(printf '%08X:%08X' "$vendor" "$product")
    for node in "$_kestrove_hidraw_nodes"*; do
        [ -e "$node" ] || continue
        grep -q -i -x "HID_ID=[0-9a-f]*:$ids" "$_kestrove_hidraw_sysfs/${node##*/}/device/uevent" 2>/dev/null &&
            echo "$node"
    done
}

# The value of --settings on the command line being completed, if any.
_kestrove_settings_word() {
    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        [ "${COMP_WORDS[i]}" = --settings ] || continue
        [ "${COMP_WORDS[i + 1]}" = = ] && ((i++))
        ((i + 1 < COMP_CWORD)) && echo "${COMP_WORDS[i + 1]}"
        return 0
    done
}

# "NAME VALUE" for each option row of a help text (VALUE empty for a flag), "@ VALUE" for an argument.
_kestrove_help_rows() {
    "$@" --help 2>/dev/null | awk '
        /^(Positionals|Options):$/ { rows = 1; next }
        rows && /^$/ { rows = 0 }
        rows && /^  [^ ]/ {
            value = ""
            for (i = 1; i <= NF && $i ~ /^-/; i++) names[i] = $i
            if (i == 1) { print "@", $1; next }
            if (i <= NF && $i ~ /^[A-Z]/) value = $i
            for (j = 1; j < i; j++) {
                n = split(names[j], parts, ",")
                for (k = 1; k <= n; k++) if (parts[k] != "") print parts[k], value
            }
        }'
}

# COMPREPLY from words, for the word being completed.
_kestrove_words() {
    mapfile -t COMPREPLY < <(compgen -W "$1" -- "$2")
}

_kestrove_files() {
    compopt -o filenames 2>/dev/null
    if [ "$1" = hex ]; then
        mapfile -t COMPREPLY < <(compgen -f -X '!*.[hH][eE][xX]' -- "$2"; compgen -d -- "$2")
    else
        mapfile -t COMPREPLY < <(compgen -f -- "$2")
    fi
}

# The value of an option or an argument, by what its help calls it.
_kestrove_value() {
    local option=$1 value=$2 cur=$3 program=$4
    case $option:$value in
        --device:*) _kestrove_words "$(_kestrove_device_nodes "$program" "$(_kestrove_settings_word)")" "$cur" ;;
        *:*.hex | --hex:*) _kestrove_files hex "$cur" ;;
        *:FILE* | *:*.bin) _kestrove_files all "$cur" ;;
        *) COMPREPLY=() ;;  # numbers, digests, addresses: nothing to offer
    esac
}

_kestrove_cli() {
    local program=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} prev="" i
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # bash splits "--option=value" at "=".
    if [ "$cur" = "=" ]; then
        cur=""
    elif [ "$prev" = "=" ] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi

    local command="" ended=""
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --) [ -n "$command" ] && ended=1 ;;
            -*) ;;
            *) [ -z "$command" ] && command=${COMP_WORDS[i]} ;;
        esac
    done

    if [ -z "$command" ]; then
        if [[ $cur == -* ]]; then
            _kestrove_words "$(_kestrove_help_rows "$program" | awk '$1 != "@" { print $1 }')" "$cur"
        else
            _kestrove_words "$("$program" --help 2>/dev/null | awk '/^Subcommands:$/ { on = 1; next }
                on && /^$/ { exit } on { print $1 }') help" "$cur"
        fi
        return 0
    fi
    if [ "$command" = help ]; then
        [ "$COMP_CWORD" -eq 2 ] && _kestrove_words "$("$program" --help 2>/dev/null |
            awk '/^Subcommands:$/ { on = 1; next } on && /^$/ { exit } on { print $1 }')" "$cur"
        return 0
    fi

    local rows value
    rows=$(_kestrove_help_rows "$program" "$command")
    if [ -z "$ended" ] && [[ $prev == -* ]]; then
        value=$(awk -v option="$prev" '$1 == option { print $2 }' <<<"$rows")
        if [ -n "$value" ]; then
            _kestrove_value "$prev" "$value" "$cur" "$program"
            return 0
        fi
    fi
    if [ -z "$ended" ] && [[ $cur == -* ]]; then
        _kestrove_words "$(awk '$1 != "@" { print $1 }' <<<"$rows")" "$cur"
        return 0
    fi
    value=$(awk '$1 == "@" { print $2; exit }' <<<"$rows")
    if [ -n "$value" ]; then _kestrove_value "" "$value" "$cur" "$program"; else COMPREPLY=(); fi
    return 0
}

# The window program: its options, a file after --record.
_kestrove() {
    local program=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} prev="" rows value
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    rows=$(_kestrove_help_rows "$program")
    if [[ $prev == -* ]]; then
        value=$(awk -v option="$prev" '$1 == option { print $2 }' <<<"$rows")
        if [ -n "$value" ]; then
            _kestrove_value "$prev" "$value" "$cur" "$program"
            return 0
        fi
    fi
    if [[ $cur == -* ]]; then _kestrove_words "$(awk '{ print $1 }' <<<"$rows")" "$cur"; else COMPREPLY=(); fi
    return 0
}

complete -F _kestrove_cli kestrove-cli
complete -F _kestrove kestrove

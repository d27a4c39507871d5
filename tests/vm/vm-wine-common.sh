# SPDX-License-Identifier: MIT
# Sourced by the VM tests that run the Windows build under Wine (vm-wine-tests.sh, vm-bt-wine-tests.sh).
# Needs K (the work folder), S (the share), CLI_EXE (the program's name in K), pass, fail and since.
export WINEPREFIX=/tmp/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"

# wine_up: the prepared prefix unpacked (Wine runs as root here: no owners from the archive), and one
# server for every program; the first program starts Wine's services, its HID bridge among them.
wine_up() {
    wine_started=$(seconds)
    if tar -C /tmp --no-same-owner -xf "$S/wine-prefix.tar" && [ -f /tmp/wine-prefix/system.reg ]; then
        pass wine-prefix-unpacked
    else
        fail wine-prefix-unpacked "the prepared prefix did not unpack"
        return 1
    fi
    wineserver -p
    pass wine-started
    echo "  prefix unpacked in $(since "$wine_started") s"
}

# cli_exe LOG ARGUMENTS...: kestrove-cli.exe under Wine, its output as text with Unix line ends; its status.
cli_exe() {
    log=$1
    shift
    wine "$K/$CLI_EXE" "$@" > "$log.raw" 2>&1
    status=$?
    tr -d '\r' < "$log.raw" > "$log"
    return $status
}

# devices_table LOG: path (as listed, in cmd.exe's double quotes) and details line of each interface,
# "PATH<TAB>DETAILS".
devices_table() {
    awk -v q='"' 'index($0, q "\\\\") == 1 { path = substr($0, 2, length($0) - 2); next }
                  path != "" { print path "\t" $0; path = "" }' "$1"
}

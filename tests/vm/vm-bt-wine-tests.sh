# SPDX-License-Identifier: MIT
# Sourced by vm-bt-tests.sh when the Windows build came along: kestrove-cli.exe under Wine lists and
# upgrades the device over its Bluetooth node (the kernel's HIDP), which Wine's HID bridge takes through
# udev. The peripheral gives its command collection first: Wine 8 shows a device by its first one alone.

# wine_devices LOG BUILD: one matching 42/42 interface of our ids, its information block with BUILD.
wine_devices() {
    cli_exe "$1" devices || return 1
    matching=$(devices_table "$1" | grep 'MATCHES setting.ini')
    [ "$(printf '%s\n' "$matching" | grep -c .)" = 1 ] \
        && printf '%s\n' "$matching" | grep -qi '^\\\\?\\hid#vid_0a5c&pid_4502' \
        && printf '%s\n' "$matching" | grep -q 'usage page 0x0001 usage 0x0003  input 42 output 42  MATCHES setting.ini' \
        && [ "$(grep -c '^ Version: ' "$1")" = 1 ] && grep -q "^ Version: .* $2\$" "$1" \
        && grep -qi "^ Address: $DEV_DIGITS\$" "$1"
}

wine_cases() {
    pair_and_connect || return
    cp "$S/$CLI_EXE" "$K/"
    wine_up || return
    # Wine's bridge adds the node a moment after its services start: asked until it lists it.
    t0=$(seconds)
    if wait_for "$FIRST_WINE_LIMIT" wine_devices "$K/wine-devices-before.log" B0000100; then
        pass wine-devices-lists-the-bluetooth-device
        echo "  listed after $(since "$t0") s"
        devices_table "$K/wine-devices-before.log" | sed 's/^/  /'
    else
        fail wine-devices-lists-the-bluetooth-device "no one matching 42/42 interface with build B0000100 and the address"
        show "$K/wine-devices-before.log"
        return
    fi

    t0=$(seconds)
    cli_exe "$K/wine-upgrade.log" upgrade new-101.hex
    status=$?
    echo "  kestrove-cli.exe upgrade took $(since "$t0") s, status $status"
    first_version=$(grep -i "^$DEV_DIGITS  [0-9:]*     > Version: " "$K/wine-upgrade.log" | head -1)
    last_version=$(grep -i "^$DEV_DIGITS   Version: " "$K/wine-upgrade.log" | tail -1)
    if [ "$status" = 0 ] && grep -q 'Update Completed!$' "$K/wine-upgrade.log" \
        && grep -qiE "^$DEV_DIGITS  .*  upgraded +[0-9.]+\$" "$K/wine-upgrade.log" \
        && echo "$first_version" | grep -q ' B0000100$' && echo "$last_version" | grep -q ' B0000101$'; then
        pass wine-upgrade-over-bredr-upgraded
    else
        fail wine-upgrade-over-bredr-upgraded "no \"Update Completed!\", upgraded and versions 100 then 101 (status $status)"
        show "$K/wine-upgrade.log"
    fi
    grep -v progress "$K/wine-upgrade.log" | tail -10 | sed 's/^/  | /'
    if grep -q 'power-up: boots version 0x101 ' "$K/peripheral.log" && grep -q 'reconnected to' "$K/peripheral.log"; then
        pass wine-device-reconnected-by-itself-with-new-version
    else
        fail wine-device-reconnected-by-itself-with-new-version "the peripheral did not come back by itself with version 0x101"
        show "$K/peripheral.log"
    fi

    if wait_for 60 wine_devices "$K/wine-devices-after.log" B0000101; then
        pass wine-devices-after-shows-the-new-build
    else
        fail wine-devices-after-shows-the-new-build "no one matching interface with build B0000101"
        show "$K/wine-devices-after.log"
    fi
    kill "$peripheral_pid" "$agent_pid" 2>/dev/null
}

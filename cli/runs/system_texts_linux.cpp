// SPDX-License-Identifier: MIT
// On Linux: signals stop a run, and BlueZ is asked about Bluetooth devices.
#include "cli/runs/system_texts.h"

namespace kestrove::cli {

const char* const STOP_CAUSES_TEXT = "by signal N (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP, 131 SIGQUIT)";

const char* const RECONNECT_HELP =
    "A Bluetooth device that is not back after a few seconds is connected through BlueZ (never paired,\n"
    "trusted or unblocked); one that is not back within the reconnect limit ends unconfirmed with what\n"
    "BlueZ knows of it and what to do.\n";

const char* const KNOWN_DEVICES_HELP =
    "The Bluetooth devices with these ids that BlueZ knows but that are not connected, or have no HID\n"
    "node, follow with their state and what to do.\n";

}  // namespace kestrove::cli

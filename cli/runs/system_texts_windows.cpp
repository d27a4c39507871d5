// SPDX-License-Identifier: MIT
// On Windows: console events stop a run, and Windows alone reconnects a Bluetooth device.
#include "cli/runs/system_texts.h"

namespace kestrove::cli {

const char* const STOP_CAUSES_TEXT =
    "by a console event (130 Ctrl-C, 149 Ctrl-Break, 129 the console closed, a logoff or a shutdown)";

const char* const RECONNECT_HELP =
    "Windows reconnects a rebooted Bluetooth device by itself; one that is not back within the reconnect\n"
    "limit ends unconfirmed (check that it is switched on and still paired in the Bluetooth settings).\n";

const char* const KNOWN_DEVICES_HELP = "";

}  // namespace kestrove::cli

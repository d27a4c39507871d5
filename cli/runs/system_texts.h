// SPDX-License-Identifier: MIT
// What kestrove-cli's help says that holds on one system alone. The build picks the half.
#pragma once

namespace kestrove::cli {

// How a run is stopped, and the statuses it then ends with ("by signal N (130 Ctrl-C, ...)").
extern const char* const STOP_CAUSES_TEXT;
// upgrade's help: what brings back a rebooted device that is slow to return, and what a run that waits
// for it in vain reports.
extern const char* const RECONNECT_HELP;
// devices' help: what is listed after the interfaces (empty when nothing is).
extern const char* const KNOWN_DEVICES_HELP;

}  // namespace kestrove::cli

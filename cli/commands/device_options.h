// SPDX-License-Identifier: MIT
// The options `upgrade`, `check` and `devices` share: the device selection, the outputs and the settings.
#pragma once

#include "cli/commands/device_command.h"

namespace CLI {
class App;
}

namespace kestrove::cli {

// --device PATH and --address BDADDR (repeatable), --all.
void AddSelectionOptions(CLI::App& command, Selection& selection);
// FILE.hex, the selection, --json, --log FILE, --settings FILE.
void AddDeviceCommandOptions(CLI::App& command, DeviceCommandOptions& options);

}  // namespace kestrove::cli

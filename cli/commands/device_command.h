// SPDX-License-Identifier: MIT
// What `upgrade` and `check` share: settings, the device selection, the outputs, one run per selected
// device at once, the summary and the exit status.
#pragma once

#include <string>

#include "cli/commands/firmware_digest.h"
#include "cli/runs/device_selection.h"
#include "cli/runs/run_devices.h"

namespace kestrove::cli {

struct DeviceCommandOptions {
    RunKind kind = RunKind::Upgrade;
    std::string settingsPath;  // empty: setting.ini beside the program
    Selection selection;
    RunSettings run;
    bool json = false;
    bool quiet = false;  // results and errors only
    std::string logPath;
    bool logGiven = false;  // --log was given (an empty name is refused as any other)
    DigestOptions digest;
    unsigned reconnectTimeoutS = 0;  // --reconnect-timeout; 0: setting.ini's ReconnectTimeout or the default
};

// The exit status of exit_codes.h. name is the subcommand's, for messages.
int RunDeviceCommand(const char* name, const DeviceCommandOptions& options);

}  // namespace kestrove::cli

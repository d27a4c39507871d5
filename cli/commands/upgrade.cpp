// SPDX-License-Identifier: MIT
// kestrove-cli upgrade FILE.hex: the program's own upgrade, from a script or a production line, on one
// device or on many at once.
#include <string>

#include <CLI/CLI.hpp>

#include "cli/commands/cli_command.h"
#include "cli/commands/device_options.h"
#include "cli/runs/exit_codes.h"
#include "settings/settings.h"

namespace kestrove::cli {
namespace {

CliRun Define(CLI::App& command) {
    auto options = std::make_shared<DeviceCommandOptions>();
    options->kind = RunKind::Upgrade;
    AddDeviceCommandOptions(command, *options);
    command.add_flag("--require-new-version", options->run.requireNewVersion,
                     "confirmed only when the returning device reports another version than before");
    command.add_flag("--no-wait", options->run.noWait,
                     "end at \"Update Completed!\" without waiting for the device to come back and report its "
                     "new version (exit status 3)");
    command
        .add_option("--reconnect-timeout", options->reconnectTimeoutS,
                    "wait up to SECONDS for the rebooted device to come back (default: setting.ini's "
                    "ReconnectTimeout, else " +
                        std::to_string(DEFAULT_RECONNECT_TIMEOUT_S) + ")")
        ->type_name("SECONDS")
        ->check(CLI::Range(1u, RECONNECT_TIMEOUT_MAX_S));
    return [options] { return RunDeviceCommand("upgrade", *options); };
}

// Defined before the registration below, which runs after it in this file's start-up.
const std::string DETAILS =
    std::string(
        "Upgrades the selected devices that setting.ini names with FILE.hex, all at once, each by the window's\n"
        "own upgrade, then waits for each to come back (found again by its address) and report its version.\n"
        "Without a selection exactly one matching device must be attached. Each log line starts with the\n"
        "device's address; a table of results ends the output.\n") +
    RECONNECT_HELP + "\n" + ExitStatusHelp();

const bool registered =
    RegisterCliCommand({"upgrade", "upgrade the selected devices at once, as the window does; results for scripts",
                        Define, DETAILS.c_str(), true, true});

}  // namespace
}  // namespace kestrove::cli

// SPDX-License-Identifier: MIT
// kestrove-cli check FILE.hex: whether an upgrade with FILE.hex would start on each selected device,
// without writing.
#include <string>

#include <CLI/CLI.hpp>

#include "cli/commands/cli_command.h"
#include "cli/commands/device_options.h"
#include "cli/runs/exit_codes.h"

namespace kestrove::cli {
namespace {

CliRun Define(CLI::App& command) {
    auto options = std::make_shared<DeviceCommandOptions>();
    options->kind = RunKind::Check;
    AddDeviceCommandOptions(command, *options);
    return [options] { return RunDeviceCommand("check", *options); };
}

// Defined before the registration below, which runs after it in this file's start-up.
const std::string DETAILS =
    std::string(
        "Connects to each selected device, reads its information, loads FILE.hex and runs every check of\n"
        "the upgrade, reading the device's memory layout in its fast update mode, which it then leaves.\n"
        "Nothing is written or erased. Result \"ready\": the upgrade would start.\n\n") +
    CheckExitStatusHelp();

const bool registered =
    RegisterCliCommand({"check", "check without writing whether an upgrade would start on the selected devices", Define,
                        DETAILS.c_str(), true, true});

}  // namespace
}  // namespace kestrove::cli

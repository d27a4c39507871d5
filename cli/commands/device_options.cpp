// SPDX-License-Identifier: MIT
#include "cli/commands/device_options.h"

#include <CLI/CLI.hpp>

#include "cli/commands/cli_command.h"

namespace kestrove::cli {

// Binds command-line options to fields of structures that the caller owns and that must outlive
// the parsing, because CLI11 writes to them then. AddDeviceCommandOptions takes in the selection
// options through AddSelectionOptions, which can also be used alone. --device and --address take
// one value per occurrence and gather all occurrences, so in "--device A fw.hex" the second word
// is left for the positional file.
void AddSelectionOptions(CLI::App& command, Selection& selection) {
    command.add_option("--device", selection.paths, "a device by the path `kestrove-cli devices` prints (repeatable)")
        ->type_name("PATH")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command
        .add_option("--address", selection.addresses,
                    "a device by its Bluetooth address: twelve hex digits, colons allowed (repeatable)")
        ->type_name("BDADDR")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command.add_flag("--all", selection.all, "every matching device");
}

void AddDeviceCommandOptions(CLI::App& command, DeviceCommandOptions& options) {
    AddFileArgument(command, "FILE.hex", options.run.firmwarePath, "the firmware file");
    AddSelectionOptions(command, options.selection);
    command.add_flag("--json", options.json,
                     "JSON Lines on standard output: log, progress, status and result events, nothing else");
    command.add_flag("-q,--quiet", options.quiet,
                     "print only the results (the table, or with --json the result records); a device that did "
                     "not end 0 has its last log lines on standard error");
    // The callback records that --log was given, which logPath alone cannot show when the name is
    // empty. It holds a reference to options, not a copy.
    command
        .add_option(
            "--log", options.logPath,
            "append every line, with date, time and address, to FILE (a regular file, never through a symbolic link; "
            "a line that cannot be written gives exit status 7)")
        ->type_name("FILE")
        ->each([&options](const std::string&) { options.logGiven = true; });
    AddSettingsOption(command, options.settingsPath);
    AddDigestOptions(command, options.digest);
}

}  // namespace kestrove::cli

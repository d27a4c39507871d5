// Subcommands of kestrove-cli register themselves here, one file each.
#pragma once

namespace kestrove::cli {

using CliRun = int (*)(int argc, char** argv);  // argv[0] is the subcommand's name

struct CliCommand {
    const char* name;
    const char* usage;    // one line: arguments
    const char* summary;  // one line: what it does
    CliRun run;
};

// Call from a static initialiser in the subcommand's file:
//   static const bool registered = RegisterCliCommand({"inspect", "FILE.hex [--image OUT.bin]", "...", Run});
bool RegisterCliCommand(const CliCommand& command);

}  // namespace kestrove::cli

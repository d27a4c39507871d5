// SPDX-License-Identifier: MIT
// Subcommands of kestrove-cli register themselves here, one file each. The command line is parsed by
// CLI11: a subcommand declares its arguments and options on its own CLI::App and gets back nothing but
// parsed values.
#pragma once

#include <functional>
#include <string>

namespace CLI {
class App;
}

namespace kestrove::cli {

// What runs once the command line is parsed; returns the process's exit status.
using CliRun = std::function<int()>;

// Declares a subcommand's arguments and options on `command`, bound to storage the returned run owns.
// A subcommand's file keeps its values in one struct; adding an option is one line here:
//   struct Options { std::string file, settingsPath; bool noWait = false; };
//   CliRun Define(CLI::App& command) {
//       auto options = std::make_shared<Options>();
//       AddFileArgument(command, "FILE.hex", options->file, "the firmware file");
//       AddSettingsOption(command, options->settingsPath);
//       command.add_flag("--no-wait", options->noWait, "end without waiting for the device");
//       return [options] { return Run(*options); };
//   }
using CliDefine = CliRun (*)(CLI::App& command);

struct CliCommand {
    const char* name;
    const char* summary;  // one line: what it does
    CliDefine define;
    const char* details = "";    // printed after the options by --help
    bool recordable = false;     // takes --record FILE: every call to the HID platform is kept in FILE
    bool stoppedSafely = false;  // a stop request never cuts it: it ends its runs safely (upgrade, check)
};

// Call from a static initialiser in the subcommand's file:
//   const bool registered = RegisterCliCommand({"inspect", "load a firmware file as the upgrade would", Define});
bool RegisterCliCommand(const CliCommand& command);

// Options and arguments several subcommands share, spelled the same everywhere.
void AddSettingsOption(CLI::App& command, std::string& path);
void AddFileArgument(CLI::App& command, const char* name, std::string& path, const char* description);

// Exit status of a command line that cannot be used, for every subcommand.
constexpr int EXIT_USAGE = 2;

// The whole command line: parses, runs the chosen subcommand, returns the exit status.
int RunCommandLine(int argc, char** argv);

}  // namespace kestrove::cli

// SPDX-License-Identifier: MIT
// kestrove-cli's command line: the registered subcommands on one CLI11 parser, and the exit status
// every subcommand shares for a command line that cannot be used.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands/cli_command.h"
#include "cli/commands/session.h"
#include "cli/output/flushed_output.h"
#include "cli/output/run_output.h"
#include "cli/platform/cli_platform.h"
#include "cli/platform/stop_signals.h"
#include "cli/runs/exit_codes.h"
#include "io/written_file.h"
#include "kestrove_version.h"
#include "os/terminal.h"

namespace kestrove::cli {

namespace {

std::vector<CliCommand>& Commands() {
    static std::vector<CliCommand> commands;
    return commands;
}

// The order of the help's command list: the main job first. Commands not named here follow in the order
// they registered.
const char* const COMMAND_ORDER[] = {"upgrade", "check",      "inspect", "devices",
                                     "watch",   "descriptor", "replay",  "udev-rule"};

size_t OrderOf(const char* name) {
    const auto begin = std::begin(COMMAND_ORDER), end = std::end(COMMAND_ORDER);
    return static_cast<size_t>(std::find_if(begin, end, [&](const char* n) { return !std::strcmp(n, name); }) - begin);
}

// "/?" and "-?" ask for the help, as they do of the system's own tools.
bool AsksForHelp(const char* argument) { return !std::strcmp(argument, "/?") || !std::strcmp(argument, "-?"); }

bool IsCommand(const char* name) {
    for (const CliCommand& c : Commands())
        if (!std::strcmp(c.name, name)) return true;
    return false;
}

// The subcommand the parse reached, or the program itself.
const CLI::App& Reached(const CLI::App& app) {
    const auto chosen = app.get_subcommands();
    return chosen.empty() ? app : *chosen.front();
}

// Whether --json stands among the options (before a "--").
bool AsksForJson(int argc, char** argv) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (!std::strcmp(argv[i], "--json")) return true;
    return false;
}

// The commands whose every outcome has a JSON result record: with --json, the record of one that ends before
// it runs (a script reads this one too).
void EndRecord(const CLI::App& command, int argc, char** argv, RunReason reason) {
    const bool runs = command.get_name() == "upgrade" || command.get_name() == "check";
    if (!runs || !AsksForJson(argc, argv)) return;
    RunRecord record;
    record.reason = reason;
    record.exit = ReasonExit(reason);
    record.status = RunStatus::Failed;
    MakeJsonOutput(stdout)->Result(record);
}

int ReportUsageError(const CLI::App& app, const CLI::ParseError& error, int argc, char** argv) {
    const CLI::App& reached = Reached(app);
    const std::string name =
        &reached == &app ? CliProgramName() : std::string(CliProgramName()) + " " + reached.get_name();
    std::fprintf(stderr, "%s: %s\nRun '%s --help' for the usage.\n", name.c_str(), error.what(), name.c_str());
    EndRecord(reached, argc, argv, RunReason::UsageError);
    return EXIT_USAGE;
}

// Standard output written to the end, or said on standard error and in the status (0 becomes
// EXIT_OUTPUT_FAILED): the results of a command never vanish without a word.
int WithStandardOutputProblem(int status) {
    std::string why;
    if (StandardOutputWhole(why)) return status;
    std::fprintf(stderr, "%s: standard output could not be written to the end: %s\n", CliProgramName(), why.c_str());
    return status == EXIT_OK ? EXIT_OUTPUT_FAILED : status;
}

// The command line after the program's name, --record and its file left out.
std::vector<std::string> ArgumentsWithoutRecord(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--")) {
            arguments.insert(arguments.end(), argv + i, argv + argc);
            break;
        }
        if (!std::strcmp(argv[i], "--record")) {
            ++i;
            continue;
        }
        if (!std::strncmp(argv[i], "--record=", 9)) continue;
        arguments.push_back(argv[i]);
    }
    return arguments;
}

}  // namespace

bool RegisterCliCommand(const CliCommand& command) {
    Commands().push_back(command);
    return true;
}

void AddSettingsOption(CLI::App& command, std::string& path) {
    command.add_option("--settings", path, "read this settings file instead of setting.ini beside the program")
        ->type_name("FILE");
}

void AddFileArgument(CLI::App& command, const char* name, std::string& path, const char* description) {
    command.add_option(name, path, description)->required()->type_name("");
}

int RunCommandLine(int argc, char** argv) {
    // A request that comes before the command is known is kept for it; a file size limit makes a write fail
    // (EFBIG, said as any failed write) instead of killing the process in the middle of an upgrade.
    NoteStopSignalsFromStart();
    KeepRunningPastFileSizeLimit();
    // A closed standard stream stays closed to writes, and no file the command opens takes its place.
    KeepStandardDescriptorsTaken();
    const std::string program = CliProgramName();
    CLI::App app("Kestrove: firmware files, HID devices and upgrades from the command line.", program);
    app.set_version_flag("--version", program + " " + KESTROVE_VERSION, "print the program's version and exit");
    app.set_help_flag("-h,--help", "print this help and exit");
    app.require_subcommand(1);
    // Options start with '-' on every system: "/path/file.hex" is a file on Windows too (for the commands
    // made after this, which take it over).
    app.allow_windows_style_options(false);
    app.footer(CliPlatformHelp() + (CliPlatformHelp().empty() ? "" : "\n") + "Run '" + program +
               " COMMAND --help' for the options of a command.");

    std::vector<std::pair<const CLI::App*, CliRun>> runs;
    std::string recordPath;
    std::vector<CliCommand> ordered = Commands();
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const CliCommand& a, const CliCommand& b) { return OrderOf(a.name) < OrderOf(b.name); });
    for (const CliCommand& c : ordered) {
        CLI::App* command = app.add_subcommand(c.name, c.summary);
        if (*c.details) command->footer(c.details);
        runs.emplace_back(command, c.define(*command));
        if (c.recordable)
            command
                ->add_option("--record", recordPath,
                             "keep every call to the HID devices in FILE (JSON), to replay the run without the "
                             "device: `kestrove-cli replay FILE`; written when the command ends, as a new file "
                             "renamed into place (never through a symbolic link)")
                ->type_name("FILE");
    }

    if (argc < 2) {
        std::fputs(app.help().c_str(), stderr);
        return EXIT_USAGE;
    }
    // "/?" and "-?" before any "--" are "--help".
    static char helpWord[] = "--help";
    std::vector<char*> arguments(argv, argv + argc);
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (AsksForHelp(argv[i])) arguments[static_cast<size_t>(i)] = helpWord;
    argv = arguments.data();
    // "help" and "help COMMAND" are "--help" and "COMMAND --help", word for word.
    std::vector<char*> helpArguments;
    if (!std::strcmp(argv[1], "help") && argc <= 3) {
        if (argc == 3 && !IsCommand(argv[2])) {
            std::fprintf(stderr, "%s: unknown command '%s'\n", program.c_str(), argv[2]);
            return EXIT_USAGE;
        }
        helpArguments = {argv[0]};
        if (argc == 3) helpArguments.push_back(argv[2]);
        helpArguments.push_back(helpWord);
        argc = static_cast<int>(helpArguments.size());
        argv = helpArguments.data();
    }
    const bool option = argv[1][0] == '-';
    if (option ? !app.get_option_no_throw(argv[1]) : !IsCommand(argv[1])) {
        std::fprintf(stderr, "%s: unknown %s '%s'\nRun '%s --help' for the commands.\n", program.c_str(),
                     option ? "option" : "command", argv[1], program.c_str());
        return EXIT_USAGE;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& done) {
        return app.exit(done);  // --help, --version
    } catch (const CLI::ParseError& error) {
        return ReportUsageError(app, error, argc, argv);
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        const CLI::App& command = *runs[i].first;
        if (!command.parsed()) continue;
        // A command that must not be cut short (upgrade, check) keeps noting; the others end at once.
        if (!ordered[i].stoppedSafely) EndAtOnceOnStopSignals();
        // --record '' is a name that cannot take the file, not a run without a recording.
        const bool recorded = command.get_option_no_throw("--record") && command.get_option("--record")->count() > 0;
        const int status =
            RunRecorded(recorded ? &recordPath : nullptr, ArgumentsWithoutRecord(argc, argv), runs[i].second,
                        [&] { EndRecord(command, argc, argv, RunReason::OutputRefused); });
        return WithStandardOutputProblem(status);
    }
    return EXIT_USAGE;  // not reached: a subcommand is required
}

}  // namespace kestrove::cli

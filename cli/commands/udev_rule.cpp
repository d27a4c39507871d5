// SPDX-License-Identifier: MIT
// kestrove-cli udev-rule [--settings FILE] [--install]: the udev rule for the device of setting.ini, made
// by the code that made the package's rule. --install writes it to /etc/udev/rules.d, where it takes the
// place of the package's rule of the same name, and has udev apply it.
// Exit status: 0 printed or installed, 1 not installed or not applied, 2 usage error or unreadable settings.
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/commands/cli_command.h"
#include "cli/commands/udev_rule_install.h"
#include "settings/settings.h"
#include "settings/udev_rule.h"

namespace kestrove::cli {

namespace {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_NOT_INSTALLED = 1;

int Install(const std::string& rule) {
    std::string error;
    if (!MakeFolders(UDEV_RULES_FOLDER, error) || !WriteRuleFile(UDEV_RULES_FOLDER, UDEV_RULE_FILE_NAME, rule, error)) {
        std::fprintf(stderr, "kestrove-cli udev-rule: %s\n", error.c_str());
        return EXIT_NOT_INSTALLED;
    }
    std::printf("written: %s/%s\n", UDEV_RULES_FOLDER, UDEV_RULE_FILE_NAME);
    std::string message;
    const ReloadResult reloaded = ReloadUdev(RunProgram, SYSTEM_PROGRAM_FOLDERS, message);
    std::fprintf(reloaded == ReloadResult::Failed ? stderr : stdout, "%s%s\n",
                 reloaded == ReloadResult::Failed ? "kestrove-cli udev-rule: " : "", message.c_str());
    return reloaded == ReloadResult::Failed ? EXIT_NOT_INSTALLED : EXIT_DONE;
}

struct Options {
    std::string settingsPath;
    bool install = false;
};

int Run(Options options) {
    std::string& settingsPath = options.settingsPath;
    if (settingsPath.empty()) settingsPath = GetModuleDirectory() + "setting.ini";

    std::string rule, problem;
    if (!MakeUdevRuleFromSettings(settingsPath, rule, problem)) {
        std::fprintf(stderr, "%s\n%s: %s\n", SETTINGS_FAILURE_MESSAGE, settingsPath.c_str(), problem.c_str());
        return EXIT_USAGE;
    }
    if (!options.install) {
        std::fputs(rule.c_str(), stdout);
        return std::fflush(stdout) == 0 ? EXIT_DONE : EXIT_NOT_INSTALLED;
    }
    return Install(rule);
}

CliRun Define(CLI::App& command) {
    auto options = std::make_shared<Options>();
    AddSettingsOption(command, options->settingsPath);
    command.add_flag("--install", options->install, "write it to /etc/udev/rules.d (as root) and have udev apply it");
    if (*UDEV_RULE_GROUP)
        command.footer(command.get_footer() + "\nThis build's rule also gives the device to the group " +
                       UDEV_RULE_GROUP + " (mode 0660):\nits members may open it from any session.");
    return [options] { return Run(*options); };
}

const bool registered = RegisterCliCommand(
    {"udev-rule", "print the udev rule for the device of setting.ini, or install it", Define,
     "Prints the udev rule that lets the user at the local seat open the device setting.ini names (its\n"
     "vendor and product id, over USB and over Bluetooth), and no other HID device. Installed, it takes\n"
     "the place of the packaged rule of the same name.\n"
     "Exit status: 0 printed or installed, 1 not installed or not applied, 2 usage error or unreadable\n"
     "settings."});

}  // namespace

}  // namespace kestrove::cli

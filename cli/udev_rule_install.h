// SPDX-License-Identifier: MIT
// Puts a udev rule in place and has udev apply it to the devices already attached.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kestrove::cli {

constexpr const char* UDEV_RULES_FOLDER = "/etc/udev/rules.d";

// Writes text as folder/name, mode 0644, replacing any file of that name in one step (a new file
// renamed over it), so udev never reads half a rule. On false, error names the path and the reason.
bool WriteRuleFile(const std::string& folder, const std::string& name, const std::string& text, std::string& error);

// Creates folder and any missing folder above it, each with mode 0755 whatever the umask (udev's rules
// folder is missing where udev is not installed yet). On false, error names the folder and the reason.
bool MakeFolders(const std::string& folder, std::string& error);

// Runs a program found on the PATH with its arguments; the exit status, or -1 when it cannot be started
// (errno then tells why).
using ProgramRunner = std::function<int(const std::vector<std::string>& argv)>;
int RunProgram(const std::vector<std::string>& argv);

enum class ReloadResult { Reloaded, NoUdev, Failed };

// udevadm reloads the rules and replays the hidraw nodes' events. NoUdev when udevadm is not there (the
// rule applies when udev starts); Failed when it ran and failed (message says which step).
ReloadResult ReloadUdev(const ProgramRunner& run, std::string& message);

}  // namespace kestrove::cli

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

// The folders a system program is looked for in (never the PATH: the rule is installed as root).
extern const std::vector<std::string> SYSTEM_PROGRAM_FOLDERS;

// The path of name in the first of folders that holds it as an executable regular file (symbolic links
// followed); empty when none does.
std::string FindSystemProgram(const std::string& name, const std::vector<std::string>& folders);

// Runs a program by its absolute path (argv[0]) with its arguments; the exit status, or -1 when it cannot
// be started (errno then tells why; EINVAL for a path that is not absolute).
using ProgramRunner = std::function<int(const std::vector<std::string>& argv)>;
int RunProgram(const std::vector<std::string>& argv);

enum class ReloadResult { Reloaded, NoUdev, Failed };

// udevadm, found in folders, reloads the rules and replays the hidraw nodes' events. NoUdev when udevadm
// is not there (the rule applies when udev starts); Failed when it ran and failed (message says which step).
ReloadResult ReloadUdev(const ProgramRunner& run, const std::vector<std::string>& folders, std::string& message);

}  // namespace kestrove::cli

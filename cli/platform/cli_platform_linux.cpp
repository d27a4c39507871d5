// SPDX-License-Identifier: MIT
// kestrove-cli on the real machine: the Linux HID layer (hidraw nodes and libudev).
#include "cli/platform/cli_platform.h"
#include "cli/runs/open_remedy.h"
#include "hid/linux/linux_hid_platform.h"
#include "hid/linux/node_address.h"

namespace kestrove::cli {

std::shared_ptr<HidPlatform> CreateCliPlatform(std::string&) { return std::make_shared<hidraw::LinuxHidPlatform>(); }

std::string CliNodeBluetoothAddress(const std::string& path) { return hidraw::NodeBluetoothAddress(path); }

std::vector<std::string> CliUdevRuleFolders() { return UDEV_RULE_FOLDERS; }

const char* CliProgramName() { return "kestrove-cli"; }

std::string CliPlatformHelp() { return std::string(); }

}  // namespace kestrove::cli

// SPDX-License-Identifier: MIT
// kestrove-cli on the real machine: the Linux HID layer (hidraw nodes and libudev).
#include "cli/cli_platform.h"
#include "cli/open_remedy.h"
#include "hid/linux/linux_hid_platform.h"

namespace kestrove::cli {

std::shared_ptr<HidPlatform> CreateCliPlatform(std::string&) { return std::make_shared<hidraw::LinuxHidPlatform>(); }

std::vector<std::string> CliUdevRuleFolders() { return UDEV_RULE_FOLDERS; }

}  // namespace kestrove::cli

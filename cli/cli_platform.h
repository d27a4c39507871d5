// SPDX-License-Identifier: MIT
// The HID platform kestrove-cli talks to devices through. The real program links the Linux layer
// (cli_platform_linux.cpp); a test build of the same commands links an emulated one instead.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hid/hid_platform.h"

namespace kestrove::cli {

// Null with error filled in when the platform cannot be used. Shared, so a platform can keep what it
// lives in (an emulated device rig) alive with it.
std::shared_ptr<HidPlatform> CreateCliPlatform(std::string& error);

// The folders whose udev rules say who may open the devices (UDEV_RULE_FOLDERS on this machine).
std::vector<std::string> CliUdevRuleFolders();

}  // namespace kestrove::cli

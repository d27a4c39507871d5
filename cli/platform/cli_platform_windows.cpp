// SPDX-License-Identifier: MIT
// kestrove-cli on Windows: the HID layer on the device set-up service and hid.dll. Windows has no udev
// rules and its interface paths carry no Bluetooth address.
#include "cli/platform/cli_platform.h"
#include "hid/windows/windows_hid_platform.h"

namespace kestrove::cli {

std::shared_ptr<HidPlatform> CreateCliPlatform(std::string&) { return std::make_shared<winhid::WindowsHidPlatform>(); }

std::string CliNodeBluetoothAddress(const std::string&) { return std::string(); }

std::vector<std::string> CliUdevRuleFolders() { return {}; }

const char* CliProgramName() { return "kestrove-cli"; }

std::string CliPlatformHelp() { return std::string(); }

}  // namespace kestrove::cli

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

// The Bluetooth address of an interface's device as its node tells it ("00:1A:7D:DA:71:13"), without a
// report exchange; empty when the platform cannot tell (a USB device, an emulated one).
std::string CliNodeBluetoothAddress(const std::string& path);

// The program's name as its help and usage lines give it.
const char* CliProgramName();
// What the program's help says about its platform after the commands (empty for the real machine).
std::string CliPlatformHelp();

// The folders whose udev rules say who may open the devices (UDEV_RULE_FOLDERS on this machine).
std::vector<std::string> CliUdevRuleFolders();

}  // namespace kestrove::cli

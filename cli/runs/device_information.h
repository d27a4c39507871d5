// SPDX-License-Identifier: MIT
// The information block of a device (name, version, address, battery), as the window logs it when a
// device arrives, for kestrove-cli.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "hid/hid_platform.h"

namespace kestrove::cli {

struct DeviceCriteria {
    uint16_t vendorId = 0, productId = 0, usagePage = 0, usage = 0;
};

// What to do about a device that cannot be opened for reading and writing, one line each, from the
// system's reason (errno).
using OpenRemedyLines = std::function<std::vector<std::string>(int error)>;

// What one matching device answers, or why it does not.
struct DeviceAnswer {
    std::string problem;  // empty: it answered; else why not, in a few words
    int openError = 0;    // it cannot be opened for reading and writing: why (errno)
    std::string name, number, build;
    uint8_t address[6] = {};
    uint8_t battery = 0;
};

// Opens path as the arrival handling does (the device search's path mode) and asks for the device's
// name, version and information.
DeviceAnswer AskDevice(HidPlatform& platform, const DeviceCriteria& criteria, const std::string& path);

// Asks each path (AskDevice) and prints its address, node and path, then its information block to out,
// or why there is none (with remedy's lines when it cannot be opened). The number that answered.
size_t PrintDeviceInformation(HidPlatform& platform, const DeviceCriteria& criteria,
                              const std::vector<std::string>& paths, std::FILE* out,
                              const OpenRemedyLines& remedy = nullptr);

}  // namespace kestrove::cli

// SPDX-License-Identifier: MIT
// The devices kestrove-cli can work on: every interface that passes the device search's rule, each with
// the Bluetooth address it reports. No limit on their number.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cli/runs/device_information.h"
#include "hid/hid_platform.h"

namespace kestrove {
class CHidDevice;
}

namespace kestrove::cli {

struct FoundDevice {
    std::string path;
    std::string address;  // twelve upper-case hex digits; empty when the device did not answer
    int openError = 0;    // it matches but cannot be opened for reading and writing: why (errno)
    bool twin = false;    // another matching device answered with the same address
};

// The record's four matching values.
void ApplyCriteria(CHidDevice& device, const DeviceCriteria& criteria);

// Opens path through a record of its own and asks for the device's information: its address, or empty
// when the interface does not match or the device does not answer. openError, when given, says why a
// matching interface could not be opened (0 when it could).
std::string ReadDeviceAddress(HidPlatform& platform, const DeviceCriteria& criteria, const std::string& path,
                              int* openError = nullptr);

// Starts a thread running body; throws std::system_error when the system has none to give.
using DiscoveryThreadStarter = std::function<std::thread(std::function<void()> body)>;

// Matching interfaces in the platform's enumeration order, all asked for their address at once, twins
// marked. A device the system gives no thread for is asked on the calling thread. False when the
// interfaces cannot be enumerated. startThread: std::thread's by default.
bool FindMatchingDevices(HidPlatform& platform, const DeviceCriteria& criteria, std::vector<FoundDevice>& found,
                         const DiscoveryThreadStarter& startThread = {});

}  // namespace kestrove::cli

// The information block of a device (name, version, address, battery), as the window logs it when a
// device arrives, for kestrove-cli.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hid/hid_platform.h"

namespace kestrove::cli {

struct DeviceCriteria {
    uint16_t vendorId = 0, productId = 0, usagePage = 0, usage = 0;
};

// Opens each path as the arrival handling does (the device search's path mode) and prints its
// information block to out, or why there is none. The number of devices that answered.
size_t PrintDeviceInformation(HidPlatform& platform, const DeviceCriteria& criteria,
                              const std::vector<std::string>& paths, std::FILE* out);

}  // namespace kestrove::cli

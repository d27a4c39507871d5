// SPDX-License-Identifier: MIT
// Which of the found devices a command works on: --device PATH, --address BDADDR (both repeatable),
// --all, or without a selection the one device that is attached.
#pragma once

#include <string>
#include <vector>

#include "cli/runs/device_discovery.h"

namespace kestrove::cli {

struct Selection {
    std::vector<std::string> paths;
    std::vector<std::string> addresses;  // as given; NormalizeAddress() checks them
    bool all = false;
    bool Empty() const { return paths.empty() && addresses.empty() && !all; }
};

// "00:1A:7D:DA:71:13" or "001a7dda7113" gives "001A7DDA7113"; false unless twelve hex digits remain
// (colons aside).
bool NormalizeAddress(const std::string& text, std::string& address);

// The selected devices in the order found (each once). EXIT_OK, or EXIT_NO_DEVICE with why set to the
// message for standard error (which devices there are and how to choose), also when an address is
// answered by more than one device. Addresses must be normal.
int SelectDevices(const std::vector<FoundDevice>& found, const Selection& selection, std::vector<FoundDevice>& chosen,
                  std::string& why);

}  // namespace kestrove::cli

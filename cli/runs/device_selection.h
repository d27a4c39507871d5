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

// The node of an interface path, as `ls /dev` shows it: the part before its first '#' ("/dev/hidraw1" of
// "/dev/hidraw1#HID#vid_0a5c&pid_4502&col02"); the whole path when it has none, and for a Windows interface
// path ("\\?\hid#vid_0a5c&pid_4502&col02#..."), which names the interface itself: Windows has no nodes.
std::string DeviceNode(const std::string& path);

// "NODE  'PATH'" for the lists that give both, safe for a terminal; the quoted path alone where it is its
// own node (Windows).
std::string NodeAndPathText(const std::string& path);

// Why a selection chose nothing, for the outputs that list the devices.
struct SelectionFailure {
    bool ambiguous = false;               // several devices fit where one was meant
    std::vector<FoundDevice> candidates;  // ambiguous: the devices that fit; otherwise every found one
};

// "00:1A:7D:DA:71:13" or "001a7dda7113" gives "001A7DDA7113"; false unless twelve hex digits remain
// (colons aside).
bool NormalizeAddress(const std::string& text, std::string& address);

// The selected devices in the order found (each once). A --device value is an interface path or a node:
// a node selects the one matching interface it holds. EXIT_OK, or EXIT_NO_DEVICE with why set to the
// message for standard error (which devices there are and how to choose), also when an address is
// answered by more than one device or a node holds several matching interfaces; failure, when given,
// says which. Addresses must be normal.
int SelectDevices(const std::vector<FoundDevice>& found, const Selection& selection, std::vector<FoundDevice>& chosen,
                  std::string& why, SelectionFailure* failure = nullptr);

}  // namespace kestrove::cli

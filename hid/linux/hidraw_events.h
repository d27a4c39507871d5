// SPDX-License-Identifier: MIT
// Hot-plug events of hidraw nodes and the device broadcasts they become.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "hid/hid_platform.h"

namespace kestrove::hidraw {

struct HidrawEvent {
    std::string action;   // "add", "remove", ...
    std::string devnode;  // /dev/hidrawN
    std::string syspath;  // /sys/devices/.../hidraw/hidrawN
};

// Reads one kernel uevent datagram ("add@/devices/...\0ACTION=add\0SUBSYSTEM=hidraw\0DEVNAME=hidraw3\0...").
// False for events of other subsystems, for the udev daemon's own messages and for malformed ones.
bool ParseKernelUevent(const char* data, size_t size, HidrawEvent& event);

// The interface paths the layer has handed out for each node, so that a removal, which comes after
// sysfs has forgotten the device, can still name every interface the node had. Thread-safe.
class InterfacePathRegistry {
public:
    void Remember(const std::string& devnode, std::vector<std::string> paths);
    // The node's paths, which are forgotten.
    std::vector<std::string> Forget(const std::string& devnode);
    std::vector<std::string> Known(const std::string& devnode) const;

private:
    mutable std::mutex lock_;
    std::map<std::string, std::vector<std::string>> paths_;
};

// Gives the interface paths of the node an "add" event names; false when the node cannot be described
// (it went away again, or has no HID ids).
using NodePathLookup = std::function<bool(const HidrawEvent& event, std::vector<std::string>& paths)>;

// "add": one arrival per interface of the node (remembered for its removal). "remove": one removal
// completion per path remembered for the node. Other actions: nothing.
std::vector<DeviceBroadcast> MapHidrawEvent(const HidrawEvent& event, InterfacePathRegistry& registry,
                                            const NodePathLookup& lookup);

}  // namespace kestrove::hidraw

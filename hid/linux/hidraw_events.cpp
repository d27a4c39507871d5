// SPDX-License-Identifier: MIT
#include "hid/linux/hidraw_events.h"

#include <cstring>

namespace kestrove::hidraw {

// Turns a kernel uevent datagram into a HidrawEvent, and a hidraw event into device broadcasts.
// ParseKernelUevent works on one buffer and keeps no state, while MapHidrawEvent relies on the
// registry passed to it: an add stores the node's interface paths there, and a later remove takes
// them out to name what went away. Events of one node must therefore be mapped in the order they
// happened. Each registry method holds the mutex for its whole body and hands out paths by value,
// so callers never hold a reference into the map.
bool ParseKernelUevent(const char* data, size_t size, HidrawEvent& event) {
    if (!data || size == 0) return false;
    // The first string is the "action@devpath" header; the udev daemon's messages start with
    // "libudev" and a binary header instead.
    const char* end = data + size;
    const char* header = data;
    const char* headerEnd = static_cast<const char*>(std::memchr(header, '\0', size));
    if (!headerEnd || !std::memchr(header, '@', static_cast<size_t>(headerEnd - header))) return false;
    if (size >= 7 && std::memcmp(data, "libudev", 7) == 0) return false;

    std::string action, devpath, subsystem, devname;
    // A datagram that ends right after its header gives p == end: the loop is skipped and the
    // empty strings are refused below.
    for (const char* p = headerEnd + 1; p < end;) {
        const char* stop = static_cast<const char*>(std::memchr(p, '\0', static_cast<size_t>(end - p)));
        const std::string field(p, stop ? stop : end);
        // Splits at the first '=', so a value may contain more of them. If a key repeats, the last
        // one wins.
        const size_t eq = field.find('=');
        if (eq != std::string::npos) {
            const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
            if (key == "ACTION")
                action = value;
            else if (key == "DEVPATH")
                devpath = value;
            else if (key == "SUBSYSTEM")
                subsystem = value;
            else if (key == "DEVNAME")
                devname = value;
        }
        if (!stop) break;
        p = stop + 1;
    }
    // event is written only past this check, so a false return leaves it untouched.
    if (subsystem != "hidraw" || action.empty() || devpath.empty() || devname.empty()) return false;
    event.action = action;
    // DEVNAME is relative to /dev unless the kernel gave it whole.
    event.devnode = devname[0] == '/' ? devname : "/dev/" + devname;
    event.syspath = "/sys" + devpath;
    return true;
}

void InterfacePathRegistry::Remember(const std::string& devnode, std::vector<std::string> paths) {
    std::lock_guard<std::mutex> guard(lock_);
    paths_[devnode] = std::move(paths);
}

std::vector<std::string> InterfacePathRegistry::Forget(const std::string& devnode) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = paths_.find(devnode);
    if (it == paths_.end()) return {};
    // Moved out before the erase, which destroys the entry that it points to.
    std::vector<std::string> paths = std::move(it->second);
    paths_.erase(it);
    return paths;
}

std::vector<std::string> InterfacePathRegistry::Known(const std::string& devnode) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = paths_.find(devnode);
    return it == paths_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<DeviceBroadcast> MapHidrawEvent(const HidrawEvent& event, InterfacePathRegistry& registry,
                                            const NodePathLookup& lookup) {
    std::vector<DeviceBroadcast> broadcasts;
    if (event.devnode.empty()) return broadcasts;
    if (event.action == "add") {
        std::vector<std::string> paths;
        // An empty std::function would throw when called, hence the test before the call.
        if (!lookup || !lookup(event, paths)) {
            // Gone again before we could look: whatever was known of the node no longer holds.
            registry.Forget(event.devnode);
            return broadcasts;
        }
        // Copies the paths, because Remember takes the vector itself afterwards.
        for (const auto& path : paths) broadcasts.push_back({DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, path});
        registry.Remember(event.devnode, std::move(paths));
    } else if (event.action == "remove") {
        for (auto& path : registry.Forget(event.devnode))
            broadcasts.push_back({DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, std::move(path)});
    }
    return broadcasts;
}

}  // namespace kestrove::hidraw

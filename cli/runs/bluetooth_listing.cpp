// SPDX-License-Identifier: MIT
#include "cli/runs/bluetooth_listing.h"

#include "io/terminal_text.h"

namespace kestrove::cli {

namespace {

// Sorts the Bluetooth devices BlueZ knows by whether they are connected with a HID node here, and
// prints either group with states and remedies. For the same two lists, DevicesWithoutNode and
// DevicesWithNode put each device in exactly one result, in the input's order. Both printers go
// through PrintDevices and differ in the heading and in the usableNode flag.
bool HasNode(const bluez::DeviceState& device, const std::vector<std::string>& nodeAddresses) {
    for (const std::string& address : nodeAddresses)
        if (bluez::SameAddress(device.address, address)) return true;
    return false;
}

}  // namespace

// A disconnected device is listed even if its address is among nodeAddresses; with no addresses at
// all, every device is listed.
std::vector<bluez::DeviceState> DevicesWithoutNode(const std::vector<bluez::DeviceState>& devices,
                                                   const std::vector<std::string>& nodeAddresses) {
    std::vector<bluez::DeviceState> listed;
    for (const bluez::DeviceState& device : devices)
        if (!device.connected || !HasNode(device, nodeAddresses)) listed.push_back(device);
    return listed;
}

// The condition is the exact negation of the one in DevicesWithoutNode: change them together, or a
// device shows up twice or not at all.
std::vector<bluez::DeviceState> DevicesWithNode(const std::vector<bluez::DeviceState>& devices,
                                                const std::vector<std::string>& nodeAddresses) {
    std::vector<bluez::DeviceState> listed;
    for (const bluez::DeviceState& device : devices)
        if (device.connected && HasNode(device, nodeAddresses)) listed.push_back(device);
    return listed;
}

namespace {

void PrintDevices(const char* heading, const std::vector<bluez::DeviceState>& devices, bool usableNode,
                  std::FILE* out) {
    if (devices.empty()) return;
    std::fprintf(out, "\n%s\n", heading);
    for (const bluez::DeviceState& device : devices) {
        // The name can come from the remote device, so it is made harmless to the terminal before
        // printing.
        const std::string name = TerminalSafe(device.name);
        std::fprintf(out, "  %s  %s\n", device.address.c_str(), name.c_str());
        std::fprintf(out, "    %s\n", bluez::StateText(device).c_str());
        const bluez::Remedy remedy = bluez::RemedyFor(device, usableNode);
        if (remedy != bluez::Remedy::None) std::fprintf(out, "    %s\n", bluez::RemedyText(remedy, device).c_str());
    }
}

}  // namespace

void PrintDevicesWithoutNode(const std::vector<bluez::DeviceState>& devices, std::FILE* out) {
    PrintDevices("Bluetooth devices of these ids that BlueZ knows, without a HID node here:", devices, false, out);
}

void PrintDevicesWithNode(const std::vector<bluez::DeviceState>& devices, std::FILE* out) {
    PrintDevices("Bluetooth devices of these ids that BlueZ knows, with their HID node here:", devices, true, out);
}

}  // namespace kestrove::cli

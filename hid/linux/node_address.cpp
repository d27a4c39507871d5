// SPDX-License-Identifier: MIT
#include "hid/linux/node_address.h"

#include <cctype>
#include <vector>

#include "hid/linux/hidraw_node.h"
#include "hid/linux/interface_path.h"

namespace kestrove::hidraw {

namespace {

// Finds a device's Bluetooth address in sysfs text. An interface path is cut down to the bare node
// name, the uevent of that node's device is read whole, and its lines are searched for the key. A
// value without the shape of an address gives an empty string, as do a bad path and an unreadable
// file.
constexpr const char* UNIQ_KEY = "HID_UNIQ=";

// Six pairs of hex digits with colons between them, in upper case; empty when text is not one.
std::string AddressForm(const std::string& text) {
    // Six pairs and five colons make 17 characters; the colons sit at 2, 5, 8, 11 and 14, where i
    // % 3 is 2.
    if (text.size() != 17) return std::string();
    std::string address;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (i % 3 == 2 ? c != ':' : !std::isxdigit(c)) return std::string();
        address += static_cast<char>(std::toupper(c));
    }
    return address;
}

}  // namespace

std::string BluetoothAddressOfUevent(const std::string& uevent) {
    size_t from = 0;
    while (from < uevent.size()) {
        size_t end = uevent.find('\n', from);
        if (end == std::string::npos) end = uevent.size();
        // Compared only at the start of a line, so the key inside another value does not match.
        // The first line that has it decides, even when its value is no address.
        if (uevent.compare(from, std::char_traits<char>::length(UNIQ_KEY), UNIQ_KEY) == 0) {
            const size_t value = from + std::char_traits<char>::length(UNIQ_KEY);
            return AddressForm(uevent.substr(value, end - value));
        }
        from = end + 1;
    }
    return std::string();
}

std::string NodeBluetoothAddress(const std::string& interfacePath, const std::string& sysfsRoot) {
    InterfacePath parsed;
    if (!ParseInterfacePath(interfacePath, parsed)) return std::string();
    const size_t slash = parsed.devnode.rfind('/');
    const std::string node = parsed.devnode.substr(slash == std::string::npos ? 0 : slash + 1);
    // Only "hidraw" (6 characters) followed by digits may enter the sysfs path: "hidraw3" passes,
    // "hidraw" and "hidraw3x" do not.
    if (node.size() <= 6 || node.rfind("hidraw", 0) != 0 ||
        node.find_first_not_of("0123456789", 6) != std::string::npos)
        return std::string();
    std::vector<uint8_t> bytes;
    // The hidraw device's parent is the HID device, whose uevent holds HID_UNIQ.
    if (!ReadWholeFile(sysfsRoot + "/class/hidraw/" + node + "/device/uevent", bytes)) return std::string();
    return BluetoothAddressOfUevent(std::string(bytes.begin(), bytes.end()));
}

}  // namespace kestrove::hidraw

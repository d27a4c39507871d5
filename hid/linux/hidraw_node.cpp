// SPDX-License-Identifier: MIT
#include "hid/linux/hidraw_node.h"

#include <fcntl.h>
#include <libudev.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "hid/linux/interface_path.h"

namespace kestrove::hidraw {

namespace {

// sysfs serves report descriptors of at most 4096 bytes; anything beyond this is not one.
constexpr size_t MAX_DESCRIPTOR_FILE = 65536;

}  // namespace

unsigned HidrawNode::InterfaceCount() const {
    if (descriptorRead && descriptor.Ok()) return static_cast<unsigned>(descriptor.collections.size());
    return 1;
}

std::vector<std::string> HidrawNode::InterfacePaths() const {
    std::vector<std::string> paths;
    const unsigned count = InterfaceCount();
    // Interface numbers start at 1: three collections give paths numbered 1, 2 and 3.
    for (unsigned i = 1; i <= count; ++i) paths.push_back(FormatInterfacePath(devnode, vendorId, productId, i));
    return paths;
}

bool ParseHidId(const char* text, uint16_t& vendorId, uint16_t& productId) {
    // udev returns null for a property the device does not have, so a missing HID_ID ends here.
    if (!text) return false;
    unsigned bus = 0, vendor = 0, product = 0;
    int consumed = 0;
    // %n is not counted in sscanf's result, so 3 means all three ids were read and consumed is
    // set. "0003:00000A5C:00004502" sets consumed to 22, where the terminator stands; any trailing
    // character makes the text invalid.
    if (std::sscanf(text, "%x:%x:%x%n", &bus, &vendor, &product, &consumed) != 3 || text[consumed] != '\0')
        return false;
    // The kernel keeps 32 bits; USB and Bluetooth ids, like the attributes we report, have 16.
    vendorId = static_cast<uint16_t>(vendor);
    productId = static_cast<uint16_t>(product);
    return true;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A failed open leaves the caller's bytes alone; a later failure leaves the part read so far.
    bytes.clear();
    uint8_t chunk[4096];
    int error = 0;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (n == 0) break;
        // Tested before appending, so bytes never grows past the limit: exactly 65536 bytes pass,
        // one more ends with EFBIG.
        if (bytes.size() + static_cast<size_t>(n) > MAX_DESCRIPTOR_FILE) {
            error = EFBIG;
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    // Set after close, which may change errno itself. On success errno becomes 0.
    errno = error;
    return error == 0;
}

bool DescribeHidrawDevice(udev_device* hidrawDevice, HidrawNode& node) {
    if (!hidrawDevice) return false;
    const char* devnode = udev_device_get_devnode(hidrawDevice);
    if (!devnode) return false;
    // The parent belongs to the child; it is not released separately.
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidrawDevice, "hid", nullptr);
    if (!hid) return false;
    // Filled in a local and moved out at the end, so node keeps its old contents on every false
    // return.
    HidrawNode described;
    described.devnode = devnode;
    if (!ParseHidId(udev_device_get_property_value(hid, "HID_ID"), described.vendorId, described.productId))
        return false;
    const char* syspath = udev_device_get_syspath(hid);
    std::vector<uint8_t> bytes;
    // A failed read does not fail the description: descriptorRead stays false and InterfaceCount
    // falls back to 1.
    if (syspath && ReadWholeFile(std::string(syspath) + "/report_descriptor", bytes)) {
        described.descriptorRead = true;
        described.descriptor = ParseReportDescriptor(bytes.data(), bytes.size());
    }
    node = std::move(described);
    return true;
}

bool DescribeHidrawDevnum(udev* context, dev_t devnum, const std::string& devnode, HidrawNode& node) {
    udev_device* device = udev_device_new_from_devnum(context, 'c', devnum);
    if (!device) return false;
    bool ok = false;
    // This string belongs to device, so it must be used before the unref below.
    const char* subsystem = udev_device_get_subsystem(device);
    // A character device number can belong to another subsystem, so the kind is checked before
    // describing it.
    if (subsystem && std::strcmp(subsystem, "hidraw") == 0) ok = DescribeHidrawDevice(device, node);
    udev_device_unref(device);
    // The node is named by the path we were given, wherever udev would have put it.
    if (ok) node.devnode = devnode;
    return ok;
}

}  // namespace kestrove::hidraw

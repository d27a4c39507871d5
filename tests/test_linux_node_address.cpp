// SPDX-License-Identifier: MIT
// A hidraw node's Bluetooth address from its HID device's uevent (HID_UNIQ), on a small sysfs tree.
#include <gtest/gtest.h>

#include <filesystem>

#include "hid/linux/node_address.h"
#include "tests/support/temp_dir.h"

namespace kestrove::hidraw {
namespace {

TEST(NodeAddress, UniqIsTakenOnlyWhenItIsABluetoothAddress) {
    EXPECT_EQ(BluetoothAddressOfUevent("DRIVER=hid-generic\nHID_ID=0005:00000A5C:00004502\n"
                                       "HID_NAME=Remote\nHID_PHYS=00:1a:7d:da:00:01\nHID_UNIQ=00:1a:7d:da:71:13\n"),
              "00:1A:7D:DA:71:13");
    EXPECT_EQ(BluetoothAddressOfUevent("HID_UNIQ=00:1A:7D:DA:71:13"), "00:1A:7D:DA:71:13");  // no last line feed
    EXPECT_EQ(BluetoothAddressOfUevent("HID_UNIQ=SN0001234\n"), "");                         // a USB serial number
    EXPECT_EQ(BluetoothAddressOfUevent("HID_UNIQ=\n"), "");
    EXPECT_EQ(BluetoothAddressOfUevent("HID_UNIQ=00:1A:7D:DA:71:1G\n"), "");
    EXPECT_EQ(BluetoothAddressOfUevent("HID_UNIQ=00-1A-7D-DA-71-13\n"), "");
    EXPECT_EQ(BluetoothAddressOfUevent("HID_PHYS=00:1a:7d:da:00:01\n"), "");  // the host's own address
    EXPECT_EQ(BluetoothAddressOfUevent("X_HID_UNIQ=00:1A:7D:DA:71:13\n"), "");
}

TEST(NodeAddress, ReadFromTheHidrawDevicesParent) {
    TempDir sys;
    ASSERT_TRUE(sys.Ok());
    const std::filesystem::path device = sys.Path() + "/class/hidraw/hidraw3/device";
    std::filesystem::create_directories(device);
    sys.Write("class/hidraw/hidraw3/device/uevent", "HID_ID=0005:00000A5C:00004502\nHID_UNIQ=00:1a:7d:da:71:13\n");

    EXPECT_EQ(NodeBluetoothAddress("/dev/hidraw3#HID#vid_0a5c&pid_4502&col02", sys.Path()), "00:1A:7D:DA:71:13");
    EXPECT_EQ(NodeBluetoothAddress("/dev/hidraw4#HID#vid_0a5c&pid_4502&col02", sys.Path()), "");  // no such node
    EXPECT_EQ(NodeBluetoothAddress("/dev/hidraw3", sys.Path()), "");  // not an interface path
    EXPECT_EQ(NodeBluetoothAddress("/dev/../hidraw3#HID#vid_0a5c&pid_4502&col02", sys.Path()),
              "00:1A:7D:DA:71:13");  // only the node's name is used
    EXPECT_EQ(NodeBluetoothAddress("/dev/hidraw#HID#vid_0a5c&pid_4502&col02", sys.Path()), "");
    EXPECT_EQ(NodeBluetoothAddress("/dev/hidraw3x#HID#vid_0a5c&pid_4502&col02", sys.Path()), "");
}

}  // namespace
}  // namespace kestrove::hidraw

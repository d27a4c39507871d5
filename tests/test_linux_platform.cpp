// SPDX-License-Identifier: MIT
// The Linux layer against the machine it runs on: paths that name no hidraw interface, enumeration.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "hid/linux/interface_path.h"
#include "hid/linux/linux_hid_platform.h"

namespace kestrove::hidraw {
namespace {

TEST(LinuxPlatform, PathsThatNameNoHidrawInterfaceCannotBeOpened) {
    char regular[] = "/tmp/kestrove-not-a-node-XXXXXX";
    const int fd = ::mkstemp(regular);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const std::string paths[] = {
        "",
        "/dev/hidraw0",  // a node without the interface part
        "garbage",
        FormatInterfacePath("/nonexistent/hidraw0", 0x0A5C, 0x4502, 1),
        FormatInterfacePath(regular, 0x0A5C, 0x4502, 1),      // not a device file
        FormatInterfacePath("/dev/null", 0x0A5C, 0x4502, 1),  // a device, but no hidraw one
        FormatInterfacePath("/dev/zero", 0x0001, 0x0002, 1),
    };
    LinuxHidPlatform platform;
    for (const auto& path : paths) {
        EXPECT_EQ(platform.OpenProbe(path), INVALID_HID_HANDLE) << path;
        EXPECT_EQ(platform.OpenReadWrite(path), INVALID_HID_HANDLE) << path;
    }
    ::unlink(regular);
}

TEST(LinuxPlatform, UnknownHandlesDoNothing) {
    LinuxHidPlatform platform;
    HidAttributes attributes;
    attributes.VendorID = 0x1111;
    HidCaps caps;
    caps.UsagePage = 0x2222;
    uint8_t buffer[42] = {};
    for (HidHandle h : {INVALID_HID_HANDLE, 0, 1, 12345}) {
        EXPECT_FALSE(platform.GetAttributes(h, attributes));
        EXPECT_NE(platform.GetCaps(h, caps), CapsResult::Ok);
        EXPECT_EQ(platform.Write(h, buffer, sizeof buffer, 0), TransferResult::Failed);
        EXPECT_EQ(platform.Read(h, buffer, sizeof buffer, 0), TransferResult::Failed);
        EXPECT_FALSE(platform.SetNumInputBuffers(h, 64));
        platform.Close(h);
    }
    EXPECT_EQ(attributes.VendorID, 0x1111);
    EXPECT_EQ(caps.UsagePage, 0x2222);
}

TEST(LinuxPlatform, EnumerationListsParsablePathsThenEnds) {
    // Whatever HID devices this machine has (often none): every entry is a path of ours or a path
    // failure, the list ends, and it keeps ending.
    LinuxHidPlatform platform;
    auto set = platform.GetInterfaceSet();
    ASSERT_NE(set, nullptr);
    size_t index = 0;
    for (;; ++index) {
        ASSERT_LT(index, 10000u);
        std::string path;
        const EnumResult r = set->Enumerate(index, path);
        if (r == EnumResult::NoMoreItems) break;
        ASSERT_TRUE(r == EnumResult::Ok || r == EnumResult::PathFailed);
        if (r == EnumResult::Ok) {
            InterfacePath parsed;
            EXPECT_TRUE(ParseInterfacePath(path, parsed)) << path;
        }
    }
    std::string path = "unchanged";
    EXPECT_EQ(set->Enumerate(index, path), EnumResult::NoMoreItems);
    EXPECT_EQ(set->Enumerate(index + 100, path), EnumResult::NoMoreItems);
    EXPECT_EQ(path, "unchanged");
}

TEST(LinuxPlatform, NotificationsStartOnceAndWaitQuietly) {
    LinuxHidPlatform platform;
    EXPECT_TRUE(platform.TakeBroadcasts().empty());  // not started: nothing
    const int fd = platform.StartNotifications();
    if (fd < 0) GTEST_SKIP() << "this machine lets no process watch device events";
    EXPECT_EQ(platform.StartNotifications(), fd);
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    // Whatever waits is taken without blocking; a broadcast, if a device happened to come or go, names
    // one of our paths.
    for (const auto& b : platform.TakeBroadcasts()) {
        InterfacePath parsed;
        EXPECT_TRUE(ParseInterfacePath(b.path, parsed)) << b.path;
    }
}

TEST(LinuxPlatform, SleepOfZeroReturns) {
    LinuxHidPlatform platform;
    platform.Sleep(0);
}

}  // namespace
}  // namespace kestrove::hidraw

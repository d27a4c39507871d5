// SPDX-License-Identifier: MIT
// Interface paths of the Linux layer: their text, and reading them back.
#include <gtest/gtest.h>

#include <string>

#include "hid/linux/interface_path.h"

namespace kestrove::hidraw {
namespace {

// Each row pins a detail of the text: the ids become four lowercase hex digits padded with zeros,
// and the collection a decimal of at least two digits. So 1 gives col01, 10 gives col10 and 123
// gives col123, not cut to two.
TEST(LinuxInterfacePath, Format) {
    struct Case {
        const char* node;
        uint16_t vid, pid;
        unsigned collection;
        const char* expected;
    } cases[] = {
        {"/dev/hidraw3", 0x0A5C, 0x4502, 1, "/dev/hidraw3#HID#vid_0a5c&pid_4502&col01"},
        {"/dev/hidraw0", 0x0000, 0xFFFF, 2, "/dev/hidraw0#HID#vid_0000&pid_ffff&col02"},
        {"/dev/hidraw12", 0x046D, 0xB010, 10, "/dev/hidraw12#HID#vid_046d&pid_b010&col10"},
        {"/dev/hidraw1", 0x1234, 0xABCD, 123, "/dev/hidraw1#HID#vid_1234&pid_abcd&col123"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatInterfacePath(c.node, c.vid, c.pid, c.collection), c.expected);
}

TEST(LinuxInterfacePath, PassesTheArrivalPathTest) {
    // The arrival handling looks for "HID" and the ids as "%04x" text, case-sensitively, at a position
    // greater than 0.
    const std::string path = FormatInterfacePath("/dev/hidraw0", 0x0A5C, 0x4502, 1);
    // "HID" does not match the lowercase hidraw of the node. It is found at 13, after the 12
    // characters of /dev/hidraw0 and the #.
    for (const char* needle : {"HID", "0a5c", "4502"}) {
        const size_t at = path.find(needle);
        ASSERT_NE(at, std::string::npos) << needle;
        EXPECT_GT(at, 0u) << needle;
    }
    // Capital hex digits would make the lowercase search above miss.
    EXPECT_EQ(path.find("0A5C"), std::string::npos);
}

TEST(LinuxInterfacePath, ParsesWhatItFormats) {
    // The values sit on both sides of each change in width (9 and 10, 99 and 100) and end at
    // 65535, the largest number taken: RejectsOtherTexts has 65536 refused.
    for (unsigned collection : {1u, 2u, 9u, 10u, 99u, 100u, 65535u}) {
        const std::string path = FormatInterfacePath("/dev/hidraw7", 0x0A5C, 0x4502, collection);
        InterfacePath parsed;
        ASSERT_TRUE(ParseInterfacePath(path, parsed)) << path;
        EXPECT_EQ(parsed.devnode, "/dev/hidraw7");
        EXPECT_EQ(parsed.vendorId, 0x0A5C);
        EXPECT_EQ(parsed.productId, 0x4502);
        EXPECT_EQ(parsed.collection, collection);
    }
}

TEST(LinuxInterfacePath, ReadsTheSuffixWithoutRegardToCase) {
    InterfacePath parsed;
    ASSERT_TRUE(ParseInterfacePath("/dev/hidraw7#hid#VID_0A5C&PID_4502&COL02", parsed));
    EXPECT_EQ(parsed.devnode, "/dev/hidraw7");
    EXPECT_EQ(parsed.vendorId, 0x0A5C);
    EXPECT_EQ(parsed.productId, 0x4502);
    EXPECT_EQ(parsed.collection, 2u);
    // The node keeps its case: it is a file name.
    ASSERT_TRUE(ParseInterfacePath("/dev/HidRaw7#HID#vid_0a5c&pid_4502&col01", parsed));
    EXPECT_EQ(parsed.devnode, "/dev/HidRaw7");
}

TEST(LinuxInterfacePath, RejectsOtherTexts) {
    // The collection texts cover both ends: col1 lacks the padding zero, col001 has one too many,
    // col00 is number zero, and the long row of digits would overflow an integer if it were read
    // without a range check.
    const char* bad[] = {
        "",
        "/dev/hidraw0",
        "#HID#vid_0a5c&pid_4502&col01",  // no node
        "/dev/hidraw0#HID#vid_a5c&pid_4502&col01",
        "/dev/hidraw0#HID#vid_0a5g&pid_4502&col01",
        "/dev/hidraw0#HID#vid_0a5c&pid_4502",
        "/dev/hidraw0#HID#vid_0a5c&pid_4502&col",
        "/dev/hidraw0#HID#vid_0a5c&pid_4502&col1",
        "/dev/hidraw0#HID#vid_0a5c&pid_4502&col00",
        "/dev/hidraw0#HID#vid_0a5c&pid_4502&col001",
        "/dev/hidraw0#HID#vid_0a5c&pid_4502&col01x",
        "/dev/hidraw0#HID#vid_0a5c&pid_4502&col65536",
        "/dev/hidraw0#HID#vid_0a5c&pid_4502&col99999999999999999999",
        "/dev/hidraw0#HID#vid_0a5c-pid_4502&col01",
        "/dev/hidraw0#HIX#vid_0a5c&pid_4502&col01",
        "/dev/hidraw0#HID#vid_0a5c&pid_4502&col01#HID#vid_0a5c",
    };
    for (const char* path : bad) {
        InterfacePath parsed;
        // A refused path must not write even part of the result, so a caller may pass a structure
        // that already holds something.
        parsed.devnode = "untouched";
        EXPECT_FALSE(ParseInterfacePath(path, parsed)) << path;
        EXPECT_EQ(parsed.devnode, "untouched") << path;
    }
}

}  // namespace
}  // namespace kestrove::hidraw

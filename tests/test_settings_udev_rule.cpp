// SPDX-License-Identifier: MIT
#include "settings/udev_rule.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kestrove {
namespace {

// The rule's lines that udev acts on (neither blank nor comments).
std::vector<std::string> RuleLines(const std::string& rule) {
    // A line counts as a comment only if # is its very first character; one with a blank before it
    // would be returned as a rule line. The check for an empty line comes first, so line[0] is a
    // real character.
    std::vector<std::string> lines;
    std::istringstream in(rule);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    return lines;
}

// The two lines write the same ids differently: lower case for the USB attributes and upper case
// for the Bluetooth kernel name, both padded to four digits. So 0x000A appears as 000a in one and
// 000A in the other. The ids are compared as text, so lost zeros or the wrong case would stop the
// rule from matching.
TEST(MakeUdevRule, NamesTheDeviceOverUsbAndBluetoothAndNothingElse) {
    struct Case {
        uint16_t vendor, product;
        const char* usb;
        const char* bluetooth;
    } cases[] = {
        {0x0A5C, 0x4502, "ATTRS{idVendor}==\"0a5c\", ATTRS{idProduct}==\"4502\"", "KERNELS==\"0005:0A5C:4502.*\""},
        {0x000A, 0x0001, "ATTRS{idVendor}==\"000a\", ATTRS{idProduct}==\"0001\"", "KERNELS==\"0005:000A:0001.*\""},
        {0xFFFF, 0xABCD, "ATTRS{idVendor}==\"ffff\", ATTRS{idProduct}==\"abcd\"", "KERNELS==\"0005:FFFF:ABCD.*\""},
    };
    // Without a group the seat's user alone gets the nodes; with one, its members get them from any session.
    const struct Access {
        // An empty string means no group, and then GROUP and MODE must both be absent.
        const char* group;
        const char* assignments;
    } accesses[] = {
        {"", "TAG+=\"uaccess\""},
        {"plugdev", "TAG+=\"uaccess\", GROUP=\"plugdev\", MODE=\"0660\""},
        {"kestrove-flash", "TAG+=\"uaccess\", GROUP=\"kestrove-flash\", MODE=\"0660\""},
    };
    for (const Case& c : cases) {
        for (const Access& access : accesses) {
            SCOPED_TRACE(std::string(c.usb) + " group '" + access.group + "'");
            const std::string rule = MakeUdevRule(c.vendor, c.product, access.group);
            // rfind with position 0 can match only at the start, so this tests that the rule
            // begins with that line.
            EXPECT_EQ(rule.rfind(UDEV_RULE_FIRST_LINE, 0), 0u);
            const std::vector<std::string> lines = RuleLines(rule);
            // Fatal, because the next lines index both entries; it also catches a third active
            // line that would widen the rule.
            ASSERT_EQ(lines.size(), 2u) << rule;
            EXPECT_EQ(lines[0], std::string("SUBSYSTEM==\"hidraw\", ") + c.usb + ", " + access.assignments);
            EXPECT_EQ(lines[1], std::string("SUBSYSTEM==\"hidraw\", ") + c.bluetooth + ", " + access.assignments);
            // The two lines found above prove that the rule isn't empty, which back() requires.
            EXPECT_EQ(rule.back(), '\n');
            // The comment says who else may open the device, and only when someone may.
            EXPECT_EQ(rule.find("Members of the group") != std::string::npos, access.group[0] != '\0') << rule;
        }
    }
}

// The build gives the rule the group it was configured with (-DKESTROVE_UDEV_GROUP), none by default.
TEST(MakeUdevRuleFromSettings, GivesTheConfiguredGroup) {
    // Compares the text of the group built into the header with the one the build passes to this
    // test.
    EXPECT_STREQ(UDEV_RULE_GROUP, KESTROVE_CONFIGURED_UDEV_GROUP);
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    std::string rule, problem;
    ASSERT_TRUE(MakeUdevRuleFromSettings(
        dir.Write("setting.ini", "[Device]\nVendorID=0A5C\nProductID=4502\nUsagePage=1\nUsage=3\n"), rule, problem))
        << problem;
    // The expected rule comes from MakeUdevRule, whose exact text is tested above, so here only
    // the ids and the group are in question.
    EXPECT_EQ(rule, MakeUdevRule(0x0A5C, 0x4502, KESTROVE_CONFIGURED_UDEV_GROUP));
}

// The rule and the program read one value: the [Device] section's, wherever else the key appears.
TEST(MakeUdevRuleFromSettings, TakesTheIdsTheProgramReads) {
    // The ids 1111 and 2222 in the rows are decoys. Comparing the whole rule means that neither
    // may get in, whether they stand before, after or in a repeated [Device] section.
    const std::string device = "[Device]\nVendorID=0A5C\nProductID=4502\nUsagePage=1\nUsage=3\n";
    const struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"plain", device},
        {"another section first", "[Old]\nVendorID=1111\nProductID=2222\n" + device},
        {"another section after", device + "[Other]\nVendorID=1111\nProductID=2222\n"},
        {"keys before any section", "VendorID=1111\nProductID=2222\n" + device},
        {"a comment first", "; VendorID=1111\n" + device},
        {"a second [Device] section", device + "[Device]\nVendorID=1111\nProductID=2222\n"},
    };
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string rule, problem;
        ASSERT_TRUE(MakeUdevRuleFromSettings(dir.Write("setting.ini", c.text), rule, problem)) << problem;
        EXPECT_EQ(rule, MakeUdevRule(0x0A5C, 0x4502, UDEV_RULE_GROUP));
    }
}

// The rule uses only the vendor and product ids, yet a file without Usage is refused too: settings
// that the program would reject must give no rule. When several keys are absent, the first one is
// named, so the empty file reports VendorID.
TEST(MakeUdevRuleFromSettings, FailsWhereTheProgramCannotReadTheSettings) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const struct Case {
        const char* text;
        const char* problem;
    } cases[] = {
        {"", "VendorID missing or empty"},
        {"VendorID=0A5C\nProductID=4502\nUsagePage=1\nUsage=3\n", "VendorID missing or empty"},  // no [Device]
        {"[Device]\nVendorID=0A5C\nProductID=4502\nUsagePage=1\n", "Usage missing or empty"},
        {"[Device]\nVendorID=10A5C\nProductID=4502\nUsagePage=1\nUsage=3\n", "VendorID longer than four characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Preset so that a half-built rule shows: on failure the caller's text must stay as it
        // was, and only the problem is filled in.
        std::string rule = "untouched", problem;
        EXPECT_FALSE(MakeUdevRuleFromSettings(dir.Write("setting.ini", c.text), rule, problem));
        EXPECT_EQ(rule, "untouched");
        EXPECT_EQ(problem, c.problem);
    }
    std::string rule, problem;
    EXPECT_FALSE(MakeUdevRuleFromSettings(dir.File("missing.ini"), rule, problem));
    EXPECT_EQ(problem, "cannot read: No such file or directory");
}

}  // namespace
}  // namespace kestrove

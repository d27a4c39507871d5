// SPDX-License-Identifier: MIT
// kestrove-cli's device selection, Bluetooth address texts, and the exit status a run's lines give.
#include <gtest/gtest.h>

#include "cli/runs/device_selection.h"
#include "cli/runs/exit_codes.h"
#include "cli/runs/run_record.h"
#include "image/firmware_image.h"

namespace kestrove::cli {
namespace {

const std::vector<FoundDevice> TWO = {{"/dev/hidraw3#HID#vid_0a5c&pid_4502&col02", "001A7DDA7113"},
                                      {"/dev/hidraw5#HID#vid_0a5c&pid_4502&col02", "001A7DDA7114"}};

TEST(CliAddress, NormalizedOrRefused) {
    struct Case {
        const char* text;
        const char* normal;  // nullptr: refused
    } cases[] = {
        {"001A7DDA7113", "001A7DDA7113"},
        {"00:1a:7d:da:71:13", "001A7DDA7113"},
        {"001a7dDA7113", "001A7DDA7113"},
        {"001A7DDA711", nullptr},
        {"001A7DDA71130", nullptr},
        {"00-1A-7D-DA-71-13", nullptr},
        {"", nullptr},
        {"00:1A:7D:DA:71:1G", nullptr},
    };
    for (const Case& c : cases) {
        std::string address = "unchanged";
        EXPECT_EQ(NormalizeAddress(c.text, address), c.normal != nullptr) << c.text;
        EXPECT_EQ(address, c.normal ? c.normal : "unchanged") << c.text;
    }
}

TEST(CliSelection, WithoutSelectionExactlyOneDevice) {
    std::vector<FoundDevice> chosen;
    std::string why;
    EXPECT_EQ(SelectDevices({}, Selection(), chosen, why), EXIT_NO_DEVICE);
    EXPECT_TRUE(chosen.empty());

    EXPECT_EQ(SelectDevices({TWO[1]}, Selection(), chosen, why), EXIT_OK);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].path, TWO[1].path);

    EXPECT_EQ(SelectDevices(TWO, Selection(), chosen, why), EXIT_NO_DEVICE);
    EXPECT_TRUE(chosen.empty());
    // Names both and says how to choose.
    EXPECT_NE(why.find(TWO[0].path + "  001A7DDA7113"), std::string::npos) << why;
    EXPECT_NE(why.find(TWO[1].path + "  001A7DDA7114"), std::string::npos) << why;
    EXPECT_NE(why.find("--address"), std::string::npos);
    EXPECT_NE(why.find("--all"), std::string::npos);
}

TEST(CliSelection, ByPathAddressOrAll) {
    struct Case {
        const char* name;
        Selection selection;
        int exit;
        std::vector<size_t> chosen;
    } cases[] = {
        {"all", {{}, {}, true}, EXIT_OK, {0, 1}},
        {"path", {{TWO[1].path}, {}, false}, EXIT_OK, {1}},
        {"path in other case", {{"/DEV/HIDRAW3#hid#VID_0A5C&PID_4502&COL02"}, {}, false}, EXIT_OK, {0}},
        {"address", {{}, {"001A7DDA7114"}, false}, EXIT_OK, {1}},
        {"path and address, found order, once each",
         {{TWO[1].path}, {"001A7DDA7113", "001A7DDA7114"}, false},
         EXIT_OK,
         {0, 1}},
        {"unknown path", {{"/dev/hidraw9"}, {}, false}, EXIT_NO_DEVICE, {}},
        {"unknown address", {{}, {"001A7DDA7199"}, false}, EXIT_NO_DEVICE, {}},
        {"one known, one unknown", {{TWO[0].path}, {"001A7DDA7199"}, false}, EXIT_NO_DEVICE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FoundDevice> chosen;
        std::string why;
        EXPECT_EQ(SelectDevices(TWO, c.selection, chosen, why), c.exit);
        ASSERT_EQ(chosen.size(), c.chosen.size());
        for (size_t i = 0; i < chosen.size(); ++i) EXPECT_EQ(chosen[i].path, TWO[c.chosen[i]].path);
        EXPECT_EQ(why.empty(), c.exit == EXIT_OK);
    }
    std::vector<FoundDevice> chosen;
    std::string why;
    EXPECT_EQ(SelectDevices({}, {{}, {}, true}, chosen, why), EXIT_NO_DEVICE);
}

TEST(CliSelection, AnAddressTwoDevicesAnswerWithIsAmbiguous) {
    const std::vector<FoundDevice> twins = {{TWO[0].path, "001A7DDA7113"},
                                            {TWO[1].path, "001A7DDA7114"},
                                            {"/dev/hidraw7#HID#vid_0a5c&pid_4502&col02", "001A7DDA7113"}};
    std::vector<FoundDevice> chosen;
    std::string why;
    EXPECT_EQ(SelectDevices(twins, {{}, {"001A7DDA7113"}, false}, chosen, why), EXIT_NO_DEVICE);
    EXPECT_TRUE(chosen.empty());
    // Both named, the device that does not share its address not; only a path can choose.
    EXPECT_NE(why.find(twins[0].path + "  001A7DDA7113"), std::string::npos) << why;
    EXPECT_NE(why.find(twins[2].path + "  001A7DDA7113"), std::string::npos) << why;
    EXPECT_EQ(why.find(twins[1].path), std::string::npos) << why;
    EXPECT_NE(why.find("--device PATH"), std::string::npos) << why;
    // Also beside a path that names one of them.
    EXPECT_EQ(SelectDevices(twins, {{twins[0].path}, {"001A7DDA7113"}, false}, chosen, why), EXIT_NO_DEVICE);

    // The other address, a twin's path and every device stay open to choose.
    for (const Selection& selection :
         {Selection{{}, {"001A7DDA7114"}, false}, Selection{{twins[2].path}, {}, false}, Selection{{}, {}, true}}) {
        why.clear();
        EXPECT_EQ(SelectDevices(twins, selection, chosen, why), EXIT_OK) << why;
    }
    EXPECT_EQ(chosen.size(), 3u);
}

TEST(CliRunRecord, FailureExitFromTheRunsLines) {
    struct Case {
        std::string line;
        int exit;
    } cases[] = {
        {"10:00:00   Upgrading has been canceled for low battery! ", EXIT_LOW_BATTERY},
        {"10:00:00   The *.hex file is not suitable for this deivce(01)!", EXIT_REFUSED},
        {"10:00:00   No enough NVM size!", EXIT_REFUSED},
        {"10:00:00   Unknown Hex!", EXIT_REFUSED},
        {"10:00:00   Get bin information failed!", EXIT_REFUSED},
        {"10:00:00   The *.hex file is not suitable for the device's NVM type!", EXIT_REFUSED},
        {"10:00:00   Unable to open hex file!\n", EXIT_REFUSED},
        {"10:00:00   Please select a hex file first!\n", EXIT_REFUSED},
        {std::string("10:00:00   ") + ImageLoadErrorLine(IMAGE_READ_FAILED), EXIT_REFUSED},
        {std::string("10:00:00   ") + ImageLoadErrorLine(IMAGE_UNKNOWN_DS), EXIT_REFUSED},
        {"10:00:00   Error - Timeout!", EXIT_FAILED},
        {"10:00:00   Getting device name  - Failed!", EXIT_FAILED},
        {"10:00:00   Verify fail at: 3C5", EXIT_FAILED},
        // A refusal text inside another line is not a refusal.
        {"10:00:00     > Product Name: No enough NVM size!", EXIT_FAILED},
    };
    for (const Case& c : cases) EXPECT_EQ(FailureExit({"10:00:00   Connecting to device", c.line}), c.exit) << c.line;
    EXPECT_EQ(FailureExit({}), EXIT_FAILED);
}

TEST(CliRunRecord, CombinedExitIsTheFirstThatIsNotZero) {
    auto records = [](std::vector<int> exits) {
        std::vector<RunRecord> list;
        for (int exit : exits) {
            RunRecord record;
            record.exit = exit;
            list.push_back(record);
        }
        return list;
    };
    EXPECT_EQ(CombinedExit(records({})), EXIT_OK);
    EXPECT_EQ(CombinedExit(records({0, 0, 0})), EXIT_OK);
    EXPECT_EQ(CombinedExit(records({0, 6, 1})), 6);
    EXPECT_EQ(CombinedExit(records({3, 0, 1})), 3);
}

}  // namespace
}  // namespace kestrove::cli

// SPDX-License-Identifier: MIT
// kestrove-cli's device selection, Bluetooth address texts, and the exit status and reason a run's lines give.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "cli/output/shell_word.h"
#include "cli/runs/device_selection.h"
#include "cli/runs/exit_codes.h"
#include "cli/runs/run_record.h"
#include "image/firmware_image.h"

namespace kestrove::cli {
namespace {

// Checks the decisions around a run: which found devices a selection picks, how a path is quoted
// for a shell, and which exit status and reason follow from a failed run's lines. SelectDevices
// returns an exit status and fills the chosen devices, a message and, when asked, a
// SelectionFailure with the candidates; its message names paths in the form ShellWord gives.
// FailureExit reads the printed lines alone, while FailureReason also takes the step in which the
// run stopped. The last test compares the reason table with the documents in the source tree, so a
// change to one needs the other.
const std::vector<FoundDevice> TWO = {{"/dev/hidraw3#HID#vid_0a5c&pid_4502&col02", "001A7DDA7113"},
                                      {"/dev/hidraw5#HID#vid_0a5c&pid_4502&col02", "001A7DDA7114"}};

// The accepted forms are twelve hex digits, bare or in pairs with colons, in either case; the
// result is bare and in upper case. Eleven or thirteen digits, dashes and a digit such as G are
// refused.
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
        // A marker value, so that the check below also proves that a refused text leaves the
        // output argument as it was.
        std::string address = "unchanged";
        EXPECT_EQ(NormalizeAddress(c.text, address), c.normal != nullptr) << c.text;
        EXPECT_EQ(address, c.normal ? c.normal : "unchanged") << c.text;
    }
}

// An empty selection is a request for the one device there is. With none or with two the call
// refuses rather than picks, because a run on a guessed device could not be taken back by the
// caller.
TEST(CliSelection, WithoutSelectionExactlyOneDevice) {
    std::vector<FoundDevice> chosen;
    std::string why;
    EXPECT_EQ(SelectDevices({}, Selection(), chosen, why), EXIT_NO_DEVICE);
    EXPECT_TRUE(chosen.empty());

    EXPECT_EQ(SelectDevices({TWO[1]}, Selection(), chosen, why), EXIT_OK);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].path, TWO[1].path);

    EXPECT_EQ(SelectDevices(TWO, Selection(), chosen, why), EXIT_NO_DEVICE);
    // The call before left one device in the vector, so this also shows that a refusal empties it.
    EXPECT_TRUE(chosen.empty());
    // Names both, quoted as a shell takes them back, and says how to choose.
    EXPECT_NE(why.find(ShellWord(TWO[0].path) + "  001A7DDA7113"), std::string::npos) << why;
    EXPECT_NE(why.find(ShellWord(TWO[1].path) + "  001A7DDA7114"), std::string::npos) << why;
    EXPECT_NE(why.find("--address"), std::string::npos);
    EXPECT_NE(why.find("--all"), std::string::npos);
}

// A selection is a list of paths, a list of addresses and the flag for all devices, in that order
// in the braces. Paths match without regard to case.
TEST(CliSelection, ByPathAddressOrAll) {
    struct Case {
        const char* name;
        Selection selection;
        int exit;
        // Indexes into TWO, in the order the devices were found, not the order in which they were
        // asked for. In the combined case TWO[1] is named by its path and by its address, yet
        // appears once and after TWO[0].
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
        // A refusal expects an empty list, also when one part of the selection was found: a known
        // path beside an unknown address selects nothing. The assertion also guards the indexing
        // below.
        ASSERT_EQ(chosen.size(), c.chosen.size());
        for (size_t i = 0; i < chosen.size(); ++i) EXPECT_EQ(chosen[i].path, TWO[c.chosen[i]].path);
        // The message is filled exactly when the selection fails.
        EXPECT_EQ(why.empty(), c.exit == EXIT_OK);
    }
    std::vector<FoundDevice> chosen;
    std::string why;
    // Asking for all devices does not turn an empty search into a success.
    EXPECT_EQ(SelectDevices({}, {{}, {}, true}, chosen, why), EXIT_NO_DEVICE);
}

// An address is expected to name one device. When two share it, the call refuses instead of taking
// the first or both, and its message points to the path, which still tells them apart.
TEST(CliSelection, AnAddressTwoDevicesAnswerWithIsAmbiguous) {
    const std::vector<FoundDevice> twins = {{TWO[0].path, "001A7DDA7113"},
                                            {TWO[1].path, "001A7DDA7114"},
                                            {"/dev/hidraw7#HID#vid_0a5c&pid_4502&col02", "001A7DDA7113"}};
    std::vector<FoundDevice> chosen;
    std::string why;
    EXPECT_EQ(SelectDevices(twins, {{}, {"001A7DDA7113"}, false}, chosen, why), EXIT_NO_DEVICE);
    EXPECT_TRUE(chosen.empty());
    // Both named, the device that does not share its address not; only a path can choose.
    EXPECT_NE(why.find(ShellWord(twins[0].path) + "  001A7DDA7113"), std::string::npos) << why;
    EXPECT_NE(why.find(ShellWord(twins[2].path) + "  001A7DDA7113"), std::string::npos) << why;
    EXPECT_EQ(why.find(twins[1].path), std::string::npos) << why;
    EXPECT_NE(why.find("--device PATH"), std::string::npos) << why;
    // Also beside a path that names one of them.
    EXPECT_EQ(SelectDevices(twins, {{twins[0].path}, {"001A7DDA7113"}, false}, chosen, why), EXIT_NO_DEVICE);

    // The other address, a twin's path and every device stay open to choose.
    for (const Selection& selection :
         {Selection{{}, {"001A7DDA7114"}, false}, Selection{{twins[2].path}, {}, false}, Selection{{}, {}, true}}) {
        // Empties the message of the refusal above, so that a failure printed here shows the text
        // of its own call.
        why.clear();
        EXPECT_EQ(SelectDevices(twins, selection, chosen, why), EXIT_OK) << why;
    }
    // Holds the result of the last selection, all three devices. If calls added to the vector
    // instead of replacing it, the count would be 1 + 1 + 3 = 5.
    EXPECT_EQ(chosen.size(), 3u);
}

// The time in front of a line does not count, nor does a space or line feed at its end, but the
// text must start right after the time. That is why a product name which holds a refusal text
// still gives EXIT_FAILED.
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
        {"10:00:00   The *.hex file's header runs past its first 64 bytes!", EXIT_REFUSED},
        // A refusal text inside another line is not a refusal.
        {"10:00:00     > Product Name: No enough NVM size!", EXIT_FAILED},
    };
    // The harmless line in front shows that the search goes on past lines which say nothing about
    // the failure.
    for (const Case& c : cases) EXPECT_EQ(FailureExit({"10:00:00   Connecting to device", c.line}), c.exit) << c.line;
    // A run that failed without a line still needs a status other than zero.
    EXPECT_EQ(FailureExit({}), EXIT_FAILED);
}

// A failed run among several must not be hidden by a later success, so {3, 0, 1} gives 3. The
// value is passed on as it is, not merged with the others.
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

// A node as `ls /dev` shows it selects the one matching interface on it; a node with several is ambiguous.
TEST(CliSelection, NodeSelectsTheOneMatchingInterfaceOnIt) {
    const std::vector<FoundDevice> found = {{"/dev/hidraw3#HID#vid_0a5c&pid_4502&col02", "001A7DDA7113"},
                                            {"/dev/hidraw5#HID#vid_0a5c&pid_4502&col01", "001A7DDA7114"},
                                            {"/dev/hidraw5#HID#vid_0a5c&pid_4502&col03", "001A7DDA7115"},
                                            {"/dev/hidraw50#HID#vid_0a5c&pid_4502&col01", "001A7DDA7116"}};
    std::vector<FoundDevice> chosen;
    std::string why;
    SelectionFailure failure;
    ASSERT_EQ(SelectDevices(found, {{"/dev/hidraw3"}, {}, false}, chosen, why, &failure), EXIT_OK) << why;
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].address, "001A7DDA7113");
    ASSERT_EQ(SelectDevices(found, {{"/dev/hidraw50"}, {}, false}, chosen, why, &failure), EXIT_OK) << why;
    EXPECT_EQ(chosen[0].address, "001A7DDA7116");
    // The interface path still selects its own interface, also on a node with several.
    ASSERT_EQ(SelectDevices(found, {{found[2].path}, {}, false}, chosen, why, &failure), EXIT_OK) << why;
    EXPECT_EQ(chosen[0].address, "001A7DDA7115");

    EXPECT_EQ(SelectDevices(found, {{"/dev/hidraw5"}, {}, false}, chosen, why, &failure), EXIT_NO_DEVICE);
    EXPECT_TRUE(chosen.empty());
    // Tells a selection that fits several devices from one that fits none; the exit status is the
    // same for both.
    EXPECT_TRUE(failure.ambiguous);
    ASSERT_EQ(failure.candidates.size(), 2u);
    EXPECT_EQ(failure.candidates[0].address, "001A7DDA7114");
    EXPECT_EQ(failure.candidates[1].address, "001A7DDA7115");
    // Both named, quoted as a shell takes them back; the node with no digit more (hidraw50) is not.
    EXPECT_NE(why.find(ShellWord(found[1].path)), std::string::npos) << why;
    EXPECT_NE(why.find(ShellWord(found[2].path)), std::string::npos) << why;
    EXPECT_EQ(why.find(found[3].path), std::string::npos) << why;

    // A shorter prefix, an absent node, a name without its directory and a path cut after the #
    // are unknown, not ambiguous. The candidates are then all the devices found, as there is no
    // closer match to offer.
    for (const char* other : {"/dev/hidraw", "/dev/hidraw4", "hidraw3", "/dev/hidraw3#"}) {
        // Starts each case from an empty failure, so the values checked below were set by this
        // call and not left by the one before.
        failure = SelectionFailure();
        EXPECT_EQ(SelectDevices(found, {{other}, {}, false}, chosen, why, &failure), EXIT_NO_DEVICE) << other;
        EXPECT_FALSE(failure.ambiguous) << other;
        EXPECT_EQ(failure.candidates.size(), found.size()) << other;
    }
    // Several devices without a selection: ambiguous, every one a candidate.
    EXPECT_EQ(SelectDevices(found, Selection(), chosen, why, &failure), EXIT_NO_DEVICE);
    EXPECT_TRUE(failure.ambiguous);
    EXPECT_EQ(failure.candidates.size(), found.size());
}

// A Windows path has # in it too, and a cut at the first one would leave only "\\?\hid", so such a
// path comes back whole.
TEST(CliSelection, DeviceNodeAndShellWord) {
    EXPECT_EQ(DeviceNode("/dev/hidraw1#HID#vid_0a5c&pid_4502&col02"), "/dev/hidraw1");
    EXPECT_EQ(DeviceNode("/dev/hidraw1"), "/dev/hidraw1");
    const char* windows = "\\\\?\\hid#vid_0a5c&pid_4502&col02#7&1f2e3d4c&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    EXPECT_EQ(DeviceNode(windows), windows) << "a Windows interface path is its own node";
    struct Case {
        const char* text;
        const char* word;
    } cases[] = {
        {"/dev/hidraw1", "/dev/hidraw1"},
        {"/dev/hidraw1#HID#vid_0a5c&pid_4502&col02", "'/dev/hidraw1#HID#vid_0a5c&pid_4502&col02'"},
        {"it's", "'it'\\''s'"},
        {"a b", "'a b'"},
        {"$HOME", "'$HOME'"},
        {"", "''"},
    };
    for (const Case& c : cases) EXPECT_EQ(PosixShellWord(c.text), c.word) << c.text;
}

// cmd.exe splits on & (a pasted Windows interface path would run four commands), so Windows quotes in
// double quotes, as the C runtime reads them back.
TEST(CliSelection, CmdWordsArePastedIntoACommandPromptWhole) {
    struct Case {
        const char* text;
        const char* word;
    } cases[] = {
        {"C:\\Tools\\new.hex", "C:\\Tools\\new.hex"},
        {"\\\\?\\hid#vid_0a5c&pid_4502&col02#7&1f2e3d4c&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030}",
         "\"\\\\?\\hid#vid_0a5c&pid_4502&col02#7&1f2e3d4c&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030}\""},
        {"D:\\Firmware\\Fernbedienung 1.1\\new.hex", "\"D:\\Firmware\\Fernbedienung 1.1\\new.hex\""},
        {"C:\\a b\\", "\"C:\\a b\\\\\""},  // the closing quote is not escaped
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a|b^c<d>e", "\"a|b^c<d>e\""},
        {"", "\"\""},
    };
    for (const Case& c : cases) EXPECT_EQ(CmdWord(c.text), c.word) << c.text;
    // This system's words are one of the two.
    const std::string path = "/dev/hidraw1#HID#vid_0a5c&pid_4502&col02";
    EXPECT_TRUE(ShellWord(path) == PosixShellWord(path) || ShellWord(path) == CmdWord(path));
}

// The line decides where it is clear, and the step where it is not: "Error - Timeout!" is
// ConnectFailed in step 1 but TransferFailed in step 3, while "Erase flash - Fail!" is
// TransferFailed even in step 2. A load failure alone means FileInvalid; the extra line that the
// file cannot be read turns it into FileUnreadable.
TEST(CliRunReason, FromTheRunsLinesAndStep) {
    struct Case {
        std::string line, step;
        RunReason reason;
    } cases[] = {
        {"Unable to open hex file!\n", "Status", RunReason::FileUnreadable},
        {ImageLoadErrorLine(IMAGE_READ_FAILED), "Step 2 of 6: Getting device information", RunReason::FileInvalid},
        {ImageLoadErrorLine(IMAGE_NO_SECTION), "Step 2 of 6: Getting device information", RunReason::FileInvalid},
        {"The *.hex file is not suitable for this deivce(01)!", "Step 2 of 6: x", RunReason::FileUnsuitable},
        {"The new firmware would overwrite the running firmware!", "Step 2 of 6: x", RunReason::FileUnsuitable},
        {"Upgrading has been canceled for low battery! ", "Step 2 of 6: x", RunReason::LowBattery},
        {"Getting device version  - Failed!", "Step 2 of 6: x", RunReason::InfoUnreadable},
        {"Error - Timeout!", "Step 1 of 6: Connecting to device", RunReason::ConnectFailed},
        {"Erase flash - Fail!", "Step 2 of 6: Getting device information", RunReason::TransferFailed},
        {"Error - Timeout!", "Step 3 of 6: Downloading data to device", RunReason::TransferFailed},
        {"Verify fail at: 3C5", "Step 4 of 6: Verifying data...", RunReason::VerifyFailed},
        {"Updating data - Fail!", "Step 5 of 6: Updating data", RunReason::CommitFailed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FailureReason({"10:00:00   Connecting to device", "10:00:00   " + c.line}, c.step), c.reason)
            << c.line << " / " << c.step;
    // A file that could not be read at all, as the line after the load failure says.
    EXPECT_EQ(FailureReason({ImageLoadErrorLine(IMAGE_READ_FAILED), "fw.hex: cannot read: No such file or directory"},
                            "Step 2 of 6: x"),
              RunReason::FileUnreadable);
}

// Paths are relative to the source directory set at build time. A file that does not open gives an
// empty string and no error, so the caller has to check for that.
std::string SourceFile(const std::string& path) {
    std::ifstream in(std::string(KESTROVE_SOURCE_DIR) + "/" + path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One table: the codes in the order of the enumeration, each once, each in README and the manual page with
// its exit status.
TEST(CliRunReason, OneTableDocumentedInReadmeAndManualPage) {
    std::string readme = SourceFile("README.md");
    const std::string manual = SourceFile("packaging/man/kestrove-cli.h2m");
    // Removes the backticks, so that a code set as code in the README's table still matches the
    // plain cell text built below.
    readme.erase(std::remove(readme.begin(), readme.end(), '`'), readme.end());
    ASSERT_FALSE(readme.empty());
    ASSERT_FALSE(manual.empty());
    std::set<std::string> codes;
    for (size_t i = 0; i < ReasonTable().size(); ++i) {
        const ReasonRow& row = ReasonTable()[i];
        // The row number equals the value of the enumeration, so a reason inserted in the middle
        // needs its row in the same place.
        EXPECT_EQ(static_cast<size_t>(row.reason), i) << row.code;
        EXPECT_EQ(ReasonCode(row.reason), std::string(row.code));
        // insert reports false for a code that is already in the set, which catches two rows with
        // the same code.
        EXPECT_TRUE(codes.insert(row.code).second) << row.code;
        // An interrupted run has no fixed status, as it depends on the signal N, so the documents
        // give a formula. The README writes it with spaces and the manual page without.
        const std::string exit = row.reason == RunReason::Interrupted ? "128 + N" : std::to_string(row.exit);
        EXPECT_NE(readme.find("| " + std::string(row.code) + " | " + exit + " | " + row.meaning), std::string::npos)
            << row.code;
        std::string roff;
        // The manual page writes a hyphen as \- so that roff keeps it as a plain minus: a code a-b
        // is looked up as a\-b.
        for (char c : std::string(row.code)) roff += c == '-' ? std::string("\\-") : std::string(1, c);
        const std::string manualExit = row.reason == RunReason::Interrupted ? "128+N" : exit;
        EXPECT_NE(manual.find(".B " + roff + "\n(" + manualExit + ") "), std::string::npos) << row.code;
    }
    // Together with the order check above, this proves that the table runs without a gap up to
    // SameVersion. A reason added after it has to change this line too.
    EXPECT_EQ(ReasonTable().back().reason, RunReason::SameVersion);
}

}  // namespace
}  // namespace kestrove::cli

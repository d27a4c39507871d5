// SPDX-License-Identifier: MIT
// The command set against a scripted platform: request bytes, answer decoding, answer tests, and
// transaction failures passed through with the outputs untouched.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hid/hid_device.h"
#include "protocol/commands.h"
#include "protocol/report.h"
#include "protocol/result_codes.h"

namespace kestrove {
namespace {

// Records every write and answers every read with one scripted report.
class ScriptedPlatform : public HidPlatform {
public:
    // One entry for each Write call, with the bytes as handed over, report id included. Tests
    // clear it before they count.
    std::vector<std::vector<uint8_t>> writes;
    // Starts as zeros. It stays in place after a read, so several commands in a row get the same
    // answer until a test changes it.
    std::array<uint8_t, 42> answer{};
    TransferResult writeResult = TransferResult::Completed;
    TransferResult readResult = TransferResult::Completed;
    int reads = 0;

    // The fixture gives the device its handle directly, so finding and opening devices is not
    // scripted: these calls report nothing found or a failure.
    std::unique_ptr<HidInterfaceSet> GetInterfaceSet() override { return nullptr; }
    HidHandle OpenProbe(const std::string&) override { return INVALID_HID_HANDLE; }
    bool GetAttributes(HidHandle, HidAttributes&) override { return false; }
    CapsResult GetCaps(HidHandle, HidCaps&) override { return CapsResult::Failed; }
    HidHandle OpenReadWrite(const std::string&) override { return INVALID_HID_HANDLE; }
    void Close(HidHandle) override {}
    TransferResult Write(HidHandle, const uint8_t* data, size_t length, uint32_t) override {
        // Recorded before the result is returned, so a write scripted to fail or time out still
        // counts. The failure test relies on this when it expects nine writes.
        writes.emplace_back(data, data + length);
        return writeResult;
    }
    TransferResult Read(HidHandle, uint8_t* data, size_t length, uint32_t) override {
        ++reads;
        // Only a completed read delivers bytes; otherwise the buffer stays as the caller prepared
        // it. The copy stops at the shorter of the two lengths, so a larger buffer keeps its own
        // contents beyond the 42nd byte.
        if (readResult == TransferResult::Completed) std::memcpy(data, answer.data(), std::min(length, answer.size()));
        return readResult;
    }
    bool SetNumInputBuffers(HidHandle, unsigned) override { return true; }
    void Sleep(uint32_t) override {}
    int StartNotifications() override { return -1; }
    std::vector<DeviceBroadcast> TakeBroadcasts() override { return {}; }
};

class CommandsTest : public ::testing::Test {
protected:
    CommandsTest() : device(platform) {
        // The number is arbitrary, since the scripted platform ignores handles. The device needs
        // both a handle and the connected flag here, because no search has filled them in.
        device.SetWorkingHandle(7);
        device.m_bConnected = 1;
        platform.answer[0] = REPORT_ID_ANSWER;
    }
    // Answer bytes by index; every other byte 0 (byte 0 the answer id).
    void Answer(const std::map<size_t, uint8_t>& bytes) {
        // Clearing first keeps bytes of an earlier answer out of the next one. Tests that loop
        // over cases depend on this, as they name just the bytes that matter.
        platform.answer.fill(0);
        platform.answer[0] = REPORT_ID_ANSWER;
        for (auto& [i, v] : bytes) platform.answer[i] = v;
    }
    // Declared before the device, which is constructed from it: members are built in this order
    // and destroyed in reverse.
    ScriptedPlatform platform;
    CHidDevice device;
};

// The expected request is zero wherever a test names no byte, so a stray value in an unused byte
// fails the comparison. Indexes must lie below REPORT_LENGTH, as they are not checked.
std::vector<uint8_t> Request(const std::map<size_t, uint8_t>& bytes) {
    std::vector<uint8_t> r(REPORT_LENGTH, 0);
    r[0] = REPORT_ID_REQUEST;
    for (auto& [i, v] : bytes) r[i] = v;
    return r;
}

// ---- Request layouts ----------------------------------------------------------------------------

struct LayoutCase {
    const char* name;
    // Runs one command and drops its result. The scripted answer is zeros after its id, so some of
    // these commands report failure, which does not matter to a test of the request bytes.
    std::function<void(CHidDevice&)> send;
    std::vector<uint8_t> expected;
};

std::vector<uint8_t> Block(uint8_t value) { return std::vector<uint8_t>(32, value); }

std::vector<LayoutCase> LayoutCases() {
    std::vector<LayoutCase> cases;
    cases.push_back({"name",
                     [](CHidDevice& d) {
                         std::string n;
                         GetDeviceName(d, n);
                     },
                     Request({{1, 0x24}})});
    cases.push_back({"version",
                     [](CHidDevice& d) {
                         std::string n, b;
                         GetDeviceVersion(d, n, b);
                     },
                     Request({{1, 0x25}})});
    cases.push_back({"control enter", [](CHidDevice& d) { SendControl(d, CONTROL_ENTER_FAST_UPDATE); },
                     Request({{1, 0x26}, {2, 0x02}})});
    cases.push_back(
        {"control leave", [](CHidDevice& d) { SendControl(d, CONTROL_LEAVE_UPDATE_MODE); }, Request({{1, 0x26}})});
    // Expects the same bytes as the control command with the leave code above; the two differ in
    // how they are called, not in what is sent.
    cases.push_back({"leave request", [](CHidDevice& d) { SendLeaveUpdateMode(d); }, Request({{1, 0x26}})});
    cases.push_back({"reset", [](CHidDevice& d) { SendReset(d); }, Request({{1, 0x30}})});
    cases.push_back({"erase 3", [](CHidDevice& d) { EraseFlash(d, 3); }, Request({{1, 0x31}, {2, 0x03}})});
    cases.push_back({"info",
                     [](CHidDevice& d) {
                         uint32_t size;
                         uint16_t id;
                         uint8_t a[6];
                         uint8_t bat;
                         GetDeviceInfo(d, size, id, a, bat);
                     },
                     Request({{1, 0x40}})});
    {
        // 32 bytes of 0xFF at 0x1234: checksum 0x20 + 32 * 0xFF = 0x2000.
        std::map<size_t, uint8_t> m{{1, 0x27}, {2, 0x00}, {3, 0x20}, {4, 0x34}, {5, 0x12}, {38, 0x00}, {39, 0x20}};
        // The data area is bytes 6 to 37. Around it a write has the count in byte 3, the address
        // low byte first in 4 and 5, and the checksum low byte first in 38 and 39.
        for (size_t i = 6; i < 38; ++i) m[i] = 0xFF;
        cases.push_back({"write 32 x FF at 1234",
                         [](CHidDevice& d) {
                             auto b = Block(0xFF);
                             WriteBlock(d, 0x1234, b.data(), 32);
                         },
                         Request(m)});
    }
    // A short block leaves the rest of the data area zero. The checksum is the count plus the
    // data, 1 + 1 = 2; the address 0x0100 is not part of it.
    cases.push_back({"write one byte at 0100",
                     [](CHidDevice& d) {
                         const uint8_t one = 0x01;
                         WriteBlock(d, 0x0100, &one, 1);
                     },
                     Request({{1, 0x27}, {3, 0x01}, {4, 0x00}, {5, 0x01}, {6, 0x01}, {38, 0x02}, {39, 0x00}})});
    {
        // Only the low 16 bits of the address travel; count 3 + 0x10 + 0x20 + 0x30 = 0x63.
        cases.push_back(
            {"write above 16 bits",
             [](CHidDevice& d) {
                 const uint8_t b[3] = {0x10, 0x20, 0x30};
                 WriteBlock(d, 0x12345, b, 3);
             },
             Request({{1, 0x27}, {3, 3}, {4, 0x45}, {5, 0x23}, {6, 0x10}, {7, 0x20}, {8, 0x30}, {38, 0x63}})});
    }
    {
        // Checksum carries into the high byte and wraps at 16 bits never (max 32 * 255 + 32).
        std::map<size_t, uint8_t> m{{1, 0x27}, {3, 32}, {4, 0xE0}, {5, 0xFF}};
        // The sum starts with the count. The data E0 to FF adds 7664, which gives 7696 = 0x1E10,
        // so byte 38 is 0x10 and byte 39 is 0x1E.
        uint32_t sum = 32;
        for (size_t i = 0; i < 32; ++i) {
            m[6 + i] = static_cast<uint8_t>(0xE0 + i);
            sum += static_cast<uint8_t>(0xE0 + i);
        }
        m[38] = static_cast<uint8_t>(sum & 0xFF);
        m[39] = static_cast<uint8_t>(sum >> 8);
        cases.push_back({"write E0..FF at FFE0",
                         [](CHidDevice& d) {
                             uint8_t b[32];
                             for (int i = 0; i < 32; ++i) b[i] = static_cast<uint8_t>(0xE0 + i);
                             WriteBlock(d, 0xFFE0, b, 32);
                         },
                         Request(m)});
    }
    {
        // More than a block is cut to 32 bytes instead of running into the checksum.
        std::map<size_t, uint8_t> m{{1, 0x27}, {3, 32}, {4, 0x00}, {5, 0x20}, {38, 0x40}, {39, 0x00}};
        for (size_t i = 6; i < 38; ++i) m[i] = 0x01;
        cases.push_back({"write 40 bytes is cut to 32",
                         [](CHidDevice& d) {
                             std::vector<uint8_t> b(40, 0x01);
                             WriteBlock(d, 0x2000, b.data(), 40);
                         },
                         Request(m)});
    }
    // A read is laid out differently from a write: the address is in bytes 2 and 3 and the count
    // in byte 4, and the checksum bytes stay zero.
    cases.push_back({"read at 1000",
                     [](CHidDevice& d) {
                         uint8_t b[32];
                         ReadBlock(d, 0x1000, 32, b);
                     },
                     Request({{1, 0x29}, {2, 0x00}, {3, 0x10}, {4, 0x20}})});
    // The address is cut to its low 16 bits as in a write: 0x1ABCD is sent as 0xABCD, the low byte
    // CD first.
    cases.push_back({"read above 16 bits",
                     [](CHidDevice& d) {
                         uint8_t b[32];
                         ReadBlock(d, 0x1ABCD, 32, b);
                     },
                     Request({{1, 0x29}, {2, 0xCD}, {3, 0xAB}, {4, 0x20}})});
    return cases;
}

TEST_F(CommandsTest, EveryRequestIsLaidOutByteForByte) {
    for (const LayoutCase& c : LayoutCases()) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so the count of 1 below shows that one command makes exactly one
        // write.
        platform.writes.clear();
        c.send(device);
        // Must stop the test when it fails, since the next line reads the first entry.
        ASSERT_EQ(platform.writes.size(), 1u);
        EXPECT_EQ(platform.writes[0], c.expected);
    }
}

// ---- Answer decoding ----------------------------------------------------------------------------

TEST_F(CommandsTest, NameRunsToTheFirstZeroOrFortyCharacters) {
    std::map<size_t, uint8_t> full;
    // Fills bytes 2 to 41 with letters, so no zero ends the name and its length comes from the
    // limit of 40. Index 2 gives 'A' + 2 = 'C', hence the "CDE" below.
    for (size_t i = 2; i < 42; ++i) full[i] = static_cast<uint8_t>('A' + (i % 26));
    Answer(full);
    std::string name;
    ASSERT_EQ(GetDeviceName(device, name), RESULT_OK);
    EXPECT_EQ(name.size(), 40u);
    EXPECT_EQ(name.substr(0, 3), "CDE");

    // The 'X' after the zero must not turn up in the name, even though it lies within the 40
    // bytes.
    Answer({{2, 'K'}, {3, 'b'}, {4, 0}, {5, 'X'}});
    ASSERT_EQ(GetDeviceName(device, name), RESULT_OK);
    EXPECT_EQ(name, "Kb");

    Answer({});
    // An empty name is a success like the others and must replace the old text, unlike a failed
    // transaction, which keeps it.
    name = "old";
    ASSERT_EQ(GetDeviceName(device, name), RESULT_OK);
    EXPECT_EQ(name, "");
}

TEST_F(CommandsTest, VersionNumberIsThreeHexDigitsAtLeastAndBuildEightCharacters) {
    struct Case {
        // The number arrives low byte first: 0x34, 0x12 is 0x1234. Three digits are the least
        // width and not a limit, so 0x05 becomes "005" while 0x1234 keeps its four digits.
        uint8_t lo, hi;
        const char* number;
    } cases[] = {
        {0x05, 0x00, "005"}, {0x34, 0x12, "1234"}, {0x00, 0x00, "000"}, {0xFF, 0x0F, "FFF"}, {0xAB, 0x00, "0AB"}};
    for (const Case& c : cases) {
        // Bytes 4 and 5 are not read; byte 14 lies beyond the build.
        Answer({{2, c.lo},
                {3, c.hi},
                {4, 0x77},
                {5, 0x88},
                {6, 'B'},
                {7, '0'},
                {8, '0'},
                {9, '1'},
                {10, '2'},
                {11, '3'},
                {12, '4'},
                {13, '5'},
                {14, 'Z'}});
        std::string number, build;
        ASSERT_EQ(GetDeviceVersion(device, number, build), RESULT_OK);
        EXPECT_EQ(number, c.number);
        EXPECT_EQ(build, "B0012345");
    }
    // Here a zero in byte 9 ends the build after "RC1" before its eight characters are used up,
    // and the 'X' behind it is ignored.
    Answer({{2, 1}, {6, 'R'}, {7, 'C'}, {8, '1'}, {9, 0}, {10, 'X'}});
    std::string number, build;
    ASSERT_EQ(GetDeviceVersion(device, number, build), RESULT_OK);
    EXPECT_EQ(number, "001");
    EXPECT_EQ(build, "RC1");
}

TEST_F(CommandsTest, AcknowledgeTestsOfEachCommand) {
    struct Case {
        const char* name;
        std::function<int(CHidDevice&)> run;
        // The answer byte that decides the result. Control, erase and reset accept just the value
        // 1 among those tried, while a write is refused for 2 alone and passes with 0, 1 and 3. A
        // failed erase reports the same code as a failed reset.
        uint8_t byte2;
        int expected;
    };
    // The write cases hold a reference to this byte, so it has to live as long as the table of
    // cases.
    const uint8_t one = 0x5A;
    std::vector<Case> cases = {
        {"control", [](CHidDevice& d) { return SendControl(d, CONTROL_ENTER_FAST_UPDATE); }, 0x01, RESULT_OK},
        {"control", [](CHidDevice& d) { return SendControl(d, CONTROL_ENTER_FAST_UPDATE); }, 0x00,
         RESULT_CONTROL_FAILED},
        // The sub-code echoed is no acknowledge.
        {"control", [](CHidDevice& d) { return SendControl(d, CONTROL_ENTER_FAST_UPDATE); }, 0x02,
         RESULT_CONTROL_FAILED},
        {"control", [](CHidDevice& d) { return SendControl(d, CONTROL_LEAVE_UPDATE_MODE); }, 0xFF,
         RESULT_CONTROL_FAILED},
        {"write", [&](CHidDevice& d) { return WriteBlock(d, 0, &one, 1); }, 0x02, RESULT_CHECKSUM_ERROR},
        {"write", [&](CHidDevice& d) { return WriteBlock(d, 0, &one, 1); }, 0x00, RESULT_OK},
        {"write", [&](CHidDevice& d) { return WriteBlock(d, 0, &one, 1); }, 0x01, RESULT_OK},
        {"write", [&](CHidDevice& d) { return WriteBlock(d, 0, &one, 1); }, 0x03, RESULT_OK},
        {"erase", [](CHidDevice& d) { return EraseFlash(d, 1); }, 0x01, RESULT_OK},
        {"erase", [](CHidDevice& d) { return EraseFlash(d, 1); }, 0x00, RESULT_RESET_FAILED},
        {"erase", [](CHidDevice& d) { return EraseFlash(d, 1); }, 0x02, RESULT_RESET_FAILED},
        {"reset", [](CHidDevice& d) { return SendReset(d); }, 0x01, RESULT_OK},
        {"reset", [](CHidDevice& d) { return SendReset(d); }, 0x00, RESULT_RESET_FAILED},
        {"reset", [](CHidDevice& d) { return SendReset(d); }, 0x30, RESULT_RESET_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " byte2=" + std::to_string(c.byte2));
        // Byte 1 is zero, which is none of these commands, and the successful cases still succeed:
        // byte 2 alone decides.
        Answer({{1, 0x00}, {2, c.byte2}});
        EXPECT_EQ(c.run(device), c.expected);
    }
}

TEST_F(CommandsTest, DeviceInfoDecodesAllFourOutputsTogether) {
    struct Case {
        // Sent in byte 3. A class without a known size still gives RESULT_OK, with size 0, so a
        // caller has to test the size as well as the result.
        uint8_t sizeClass;
        uint32_t size;
    } cases[] = {{1, 0x8000}, {2, 0x10000}, {3, 0x80000}, {0, 0}, {4, 0}, {0xFF, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sizeClass);
        // Bytes 2, 5, 12 and 13 are not read.
        Answer({{2, 0xEE},
                {3, c.sizeClass},
                {4, 104},
                {5, 0xEE},
                {6, 0x11},
                {7, 0x22},
                {8, 0x33},
                {9, 0x44},
                {10, 0x55},
                {11, 0x66},
                {12, 0xEE},
                {13, 0xEE},
                {14, 0x12},
                {15, 0x34}});
        // 99 is no expected size, so the cases with an unknown class prove that 0 is really
        // written and not just left over.
        uint32_t size = 99;
        uint16_t id = 0;
        uint8_t address[6] = {};
        uint8_t battery = 0;
        ASSERT_EQ(GetDeviceInfo(device, size, id, address, battery), RESULT_OK);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(id, 0x1234);  // high byte first
        EXPECT_EQ(battery, 104);
        // The address is copied in the order it arrives, bytes 6 to 11, with no reversal.
        const uint8_t expected[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
        EXPECT_EQ(0, std::memcmp(address, expected, 6));
    }
}

TEST_F(CommandsTest, NvmSizeOfEachClass) {
    EXPECT_EQ(NvmSizeOfClass(1), 0x8000u);
    EXPECT_EQ(NvmSizeOfClass(2), 0x10000u);
    EXPECT_EQ(NvmSizeOfClass(3), 0x80000u);
    // 0x80 and 0xFF have the top bit set, so they would also show a class byte being handled as a
    // signed number.
    for (int c : {0, 4, 5, 0x80, 0xFF}) EXPECT_EQ(NvmSizeOfClass(static_cast<uint8_t>(c)), 0u) << c;
}

// ---- ReadBlock's checksum -----------------------------------------------------------------------

TEST_F(CommandsTest, ReadBlockChecksumIncludesByteThreeAndKeepsDataOnMismatch) {
    struct Case {
        const char* name;
        uint8_t byte3;
        // The checksum stated by the answer, low byte first. The data always adds 32 * 0x10 =
        // 0x200, and byte 3 is counted on top: with 0x05 the sum is 0x205, so a stated 0x200 is
        // refused, while with byte 3 zero it matches.
        uint8_t cs0, cs1;
        int expected;
    } cases[] = {
        {"matching", 0x20, 0x20, 0x02, RESULT_OK},  // 0x20 + 32 * 0x10 = 0x220
        {"high byte off", 0x20, 0x20, 0x03, RESULT_CHECKSUM_ERROR},
        {"byte 3 left out", 0x20, 0x00, 0x02, RESULT_CHECKSUM_ERROR},
        {"byte 3 zero", 0x00, 0x00, 0x02, RESULT_OK},
        {"byte 3 counted", 0x05, 0x00, 0x02, RESULT_CHECKSUM_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bytes 2, 4 and 5 are not read.
        std::map<size_t, uint8_t> m{{2, 0x99}, {3, c.byte3}, {4, 0x99}, {5, 0x99}, {38, c.cs0}, {39, c.cs1}};
        for (size_t i = 6; i < 38; ++i) m[i] = 0x10;
        Answer(m);
        uint8_t data[32];
        // 0xAA differs from the data in the answer, so the loop below shows that the block is
        // copied even when the checksum is wrong. Callers must go by the result and not by whether
        // the buffer changed.
        std::memset(data, 0xAA, sizeof data);
        EXPECT_EQ(ReadBlock(device, 0x1000, 32, data), c.expected);
        for (int i = 0; i < 32; ++i) ASSERT_EQ(data[i], 0x10) << i;
    }
}

// The buffer handed to ReadBlock must hold 32 bytes even when fewer are asked for: with a count of
// 8, all 32 are filled.
TEST_F(CommandsTest, ReadBlockCopiesThirtyTwoBytesWhateverCountWasAsked) {
    std::map<size_t, uint8_t> m{{3, 0x08}};
    // Byte 3 adds 8 and the values 6 to 37 add 688, together 696 = 0x2B8. Byte 38 is then 0xB8 and
    // byte 39 is 0x02.
    uint32_t sum = 0x08;
    for (size_t i = 6; i < 38; ++i) {
        m[i] = static_cast<uint8_t>(i);
        sum += static_cast<uint8_t>(i);
    }
    m[38] = static_cast<uint8_t>(sum & 0xFF);
    m[39] = static_cast<uint8_t>(sum >> 8);
    Answer(m);
    uint8_t data[32] = {};
    EXPECT_EQ(ReadBlock(device, 0, 8, data), RESULT_OK);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(data[i], static_cast<uint8_t>(6 + i));
}

// ---- Failures ------------------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    bool connected;
    TransferResult write, read;
    int expected;
};

// A time-out in either direction gives RESULT_TIMEOUT and a failure gives RESULT_UNKNOWN_ERROR, so
// the result does not tell which transfer went wrong. In the rows where the write goes wrong the
// read is set to succeed, so a command that read anyway would pick up the answer and show it in
// its outputs.
const FailureCase FAILURES[] = {
    {"not connected", false, TransferResult::Completed, TransferResult::Completed, RESULT_NOT_CONNECTED},
    {"write timed out", true, TransferResult::TimedOut, TransferResult::Completed, RESULT_TIMEOUT},
    {"write failed", true, TransferResult::Failed, TransferResult::Completed, RESULT_UNKNOWN_ERROR},
    {"read timed out", true, TransferResult::Completed, TransferResult::TimedOut, RESULT_TIMEOUT},
    {"read failed", true, TransferResult::Completed, TransferResult::Failed, RESULT_UNKNOWN_ERROR},
};

TEST_F(CommandsTest, TransactionFailuresPassThroughWithOutputsUntouched) {
    for (const FailureCase& f : FAILURES) {
        SCOPED_TRACE(f.name);
        device.m_bConnected = f.connected ? 1 : 0;
        platform.writeResult = f.write;
        platform.readResult = f.read;
        platform.writes.clear();
        // An answer that would decode as success with other values, and fail every answer test.
        std::map<size_t, uint8_t> m{{2, 0x02}, {3, 2}, {4, 9}, {6, 'Z'}, {14, 0xAB}, {15, 0xCD}};
        Answer(m);

        // Start values that the answer above would not produce, so a command that decodes before
        // it looks at the transaction's result is caught.
        std::string name = "keep", number = "keepN", build = "keepB";
        uint32_t size = 0x1111;
        uint16_t id = 0x2222;
        uint8_t address[6] = {1, 2, 3, 4, 5, 6};
        uint8_t battery = 77;
        const uint8_t one = 1;
        uint8_t data[32];
        std::memset(data, 0xAA, sizeof data);

        EXPECT_EQ(GetDeviceName(device, name), f.expected);
        EXPECT_EQ(GetDeviceVersion(device, number, build), f.expected);
        EXPECT_EQ(GetDeviceInfo(device, size, id, address, battery), f.expected);
        EXPECT_EQ(SendControl(device, CONTROL_ENTER_FAST_UPDATE), f.expected);
        EXPECT_EQ(WriteBlock(device, 0x10, &one, 1), f.expected);
        EXPECT_EQ(EraseFlash(device, 2), f.expected);
        EXPECT_EQ(SendReset(device), f.expected);
        EXPECT_EQ(ReadBlock(device, 0x20, 32, data), f.expected);
        // Its result is not compared here, but its write is one of the nine counted below.
        SendLeaveUpdateMode(device);

        EXPECT_EQ(name, "keep");
        EXPECT_EQ(number, "keepN");
        EXPECT_EQ(build, "keepB");
        EXPECT_EQ(size, 0x1111u);
        EXPECT_EQ(id, 0x2222);
        const uint8_t sameAddress[6] = {1, 2, 3, 4, 5, 6};
        EXPECT_EQ(0, std::memcmp(address, sameAddress, 6));
        EXPECT_EQ(battery, 77);
        // The exception among the outputs: ReadBlock clears the data area even when the
        // transaction fails, without a connection too. Old contents of that buffer do not survive
        // a failed read.
        for (int i = 0; i < 32; ++i) ASSERT_EQ(data[i], 0) << "data area cleared, " << i;
        // Nine commands make nine writes, failed ones included and none repeated. Without a
        // connection nothing reaches the platform.
        EXPECT_EQ(platform.writes.size(), f.connected ? 9u : 0u);
    }
}

TEST_F(CommandsTest, AnswerIdAndCommandByteAreNotCompared) {
    // A late answer to another request (or with another report id) is decoded as this one's.
    Answer({{1, 0x24}, {2, 0x01}});
    // Set after the call above, which would put the normal answer id back.
    platform.answer[0] = 0x01;
    EXPECT_EQ(SendControl(device, CONTROL_ENTER_FAST_UPDATE), RESULT_OK);
    std::string name;
    EXPECT_EQ(GetDeviceName(device, name), RESULT_OK);
    // The acknowledge value 1 in byte 2 is read as the first character of a name, and the zero
    // behind it ends the text.
    EXPECT_EQ(name, "\x01");
}

}  // namespace
}  // namespace kestrove

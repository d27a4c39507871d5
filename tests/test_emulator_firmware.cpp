// SPDX-License-Identifier: MIT
// The emulated device's firmware: its answers, memory rules, boot, reset, faults, the boot check, and
// the firmware fixtures (builder, HEX rendering, installation, rig).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "emulator/boot_check.h"
#include "emulator/device_firmware.h"
#include "emulator/emulated_rig.h"
#include "emulator/firmware_builder.h"
#include "hid/hid_device.h"
#include "image/firmware_image.h"
#include "protocol/commands.h"
#include "protocol/result_codes.h"
#include "tests/support/temp_dir.h"

namespace kestrove {
namespace {

using Report = std::vector<uint8_t>;

// Takes what the firmware sends back, without a platform.
struct CapturingChannel : ReportChannel {
    // Each report is kept whole and in sending order. The list grows until someone clears it:
    // Bench::Send does so before every request, while a test that uses the channel directly finds
    // the answers to its earlier requests still in front.
    std::vector<Report> answers;
    // The wanted time away is noted and nothing else happens, so the firmware is not powered up
    // again and a test sees the state it left behind.
    std::vector<uint32_t> reboots;
    // Bench::Send does not reset this count, so it covers the whole life of the channel.
    int powerCuts = 0;
    // The bytes are copied, so an answer can still be examined after the firmware has gone on to
    // other work.
    void SendInputReport(const uint8_t* data, size_t length) override { answers.emplace_back(data, data + length); }
    void Reboot(uint32_t awayMs) override { reboots.push_back(awayMs); }
    void PowerCut() override { ++powerCuts; }
};

// Builds a full 42-byte request with report ID 0xB2. The map's keys are offsets in the whole
// report, ID included, so the first parameter is at 2. Keys must stay below 42 because r[i] is not
// checked, and a key of 0 or 1 would replace the ID or the command.
Report Req(uint8_t command, const std::map<size_t, uint8_t>& bytes = {}) {
    Report r(42, 0);
    r[0] = 0xB2;
    r[1] = command;
    for (auto& [i, v] : bytes) r[i] = v;
    return r;
}

// The checksum is the count plus the data bytes, low byte at 38 and high byte at 39; the address
// is not part of it. For 32 bytes of 0x5A it is 32 + 32 * 90 = 2912 = 0xB60, so byte 38 is 0x60
// and byte 39 is 0x0B.
Report WriteReq(uint32_t address, const std::vector<uint8_t>& data, int checksumError = 0) {
    // The address travels as 16 bits, low byte first: 0x1234 becomes 0x34 at 4 and 0x12 at 5.
    // Higher bits are dropped.
    Report r = Req(CMD_WRITE_BLOCK, {{3, static_cast<uint8_t>(data.size())},
                                     {4, static_cast<uint8_t>(address)},
                                     {5, static_cast<uint8_t>(address >> 8)}});
    uint32_t sum = static_cast<uint32_t>(data.size());
    // The data field is bytes 6 to 37. The limit of 32 keeps longer data from running into the
    // checksum at 38.
    for (size_t i = 0; i < data.size() && i < 32; ++i) {
        r[6 + i] = data[i];
        sum += data[i];
    }
    // The error goes in before the sum is split, so the caller chooses which byte is off: with the
    // sum 0xB60, an error of 1 gives 0xB61 and changes the low byte, while 0x100 gives 0xC60 and
    // changes the high byte alone.
    sum += checksumError;
    r[38] = static_cast<uint8_t>(sum);
    r[39] = static_cast<uint8_t>(sum >> 8);
    return r;
}

// A read carries its address at 2 and 3 and its count at 4, unlike a write, which has the count at
// 3 and the address at 4 and 5.
Report ReadReq(uint32_t address, uint8_t count = 32) {
    return Req(CMD_READ_BLOCK,
               {{2, static_cast<uint8_t>(address)}, {3, static_cast<uint8_t>(address >> 8)}, {4, count}});
}

// Puts a firmware with blank memory on the bench and talks to it by direct calls. Each call
// returns when the request has been handled, so tests can look at the memory and the channel right
// after it.
class Bench {
public:
    Bench(int type, uint32_t size) : fw(type, size) {
        // Blank memory does not boot, and an unbootable device says nothing. Without this setting
        // the requests sent through the bench would get no answer.
        fw.SetAnswerWhenUnbootable(true);
        fw.OnPowerUp();
    }
    // Returns just what this request set off. That can be no answer (lost, held back, power cut)
    // or two, when an answer held back earlier leaves together with the present one.
    std::vector<Report> Send(const Report& r) {
        channel.answers.clear();
        fw.OnOutputReport(r.data(), r.size(), channel);
        return channel.answers;
    }
    // The acknowledge is byte 2 of the answer. Without an answer the helper records a failure and
    // returns 0xEE, which none of the tests expects, instead of reading from an empty list.
    uint8_t Ack(const Report& r) {
        auto answers = Send(r);
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? 0xEE : answers[0][2];
    }
    // Needed before memory commands, which are refused outside this mode. It is a request like the
    // others, so tests schedule their faults after it; otherwise a fault for exchange 1 would
    // strike here. The assertion ends this helper, not the test that called it.
    void EnterFast() { ASSERT_EQ(Ack(Req(CMD_CONTROL, {{2, CONTROL_ENTER_FAST_UPDATE}})), 0x01); }
    DeviceFirmware fw;
    CapturingChannel channel;
};

// ---- Answers -------------------------------------------------------------------------------------

TEST(EmulatorFirmware, IdentityAnswersCarryTheBootedVersionAndTheSetValues) {
    DeviceFirmware fw(NVM_TYPE_BYTE, 0x10000);
    FirmwareRecipe recipe;
    recipe.version = 0x2A7;
    recipe.build = "R2A7-X";
    BuiltFirmware built = BuildFirmware(recipe);
    // Set before the installation, because the SS head that is installed carries the device's own
    // address.
    fw.SetBluetoothAddress({0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6});
    InstallFirmware(fw, built, 0x0000);
    fw.SetName("Remote 7");
    fw.SetBattery(104);
    fw.SetDeviceId(0xBEEF);
    fw.SetSizeClass(3);
    fw.SetVersion(0x999, "OLD");  // replaced by the booted firmware's at power-up
    fw.OnPowerUp();
    CapturingChannel ch;

    // The temporary report lives until the end of the full expression, so its data pointer stays
    // valid for the whole call.
    fw.OnOutputReport(Req(CMD_GET_NAME).data(), 42, ch);
    fw.OnOutputReport(Req(CMD_GET_VERSION).data(), 42, ch);
    fw.OnOutputReport(Req(CMD_GET_INFO).data(), 42, ch);
    // The channel is not cleared between the three requests, so the index into answers is the
    // order in which they were sent.
    ASSERT_EQ(ch.answers.size(), 3u);
    for (const Report& a : ch.answers) {
        ASSERT_EQ(a.size(), 42u);
        EXPECT_EQ(a[0], 0xB1);
    }
    EXPECT_EQ(ch.answers[0][1], CMD_GET_NAME);
    // The name begins at byte 2 and is read up to the first zero byte, which works here because
    // "Remote 7" is shorter than its 40-byte field.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&ch.answers[0][2])), "Remote 7");
    // The version is sent low byte first: 0x2A7 arrives as 0xA7, 0x02. The device ID further down
    // goes the other way round.
    EXPECT_EQ(ch.answers[1][2], 0xA7);
    EXPECT_EQ(ch.answers[1][3], 0x02);
    // The build field has 8 bytes, filled up with zeros. Both strings get an explicit length,
    // since otherwise they would end at the first zero and the padding would go unchecked.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&ch.answers[1][6]), 8), std::string("R2A7-X\0\0", 8));
    const Report& info = ch.answers[2];
    EXPECT_EQ(info[3], 3);
    EXPECT_EQ(info[4], 104);
    EXPECT_EQ(Report(info.begin() + 6, info.begin() + 12), Report({0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}));
    EXPECT_EQ(info[14], 0xBE);  // high byte first
    EXPECT_EQ(info[15], 0xEF);
}

TEST(EmulatorFirmware, FortyCharacterNameFillsTheAnswer) {
    Bench b(NVM_TYPE_BYTE, 0x10000);
    // 45 characters are cut to the 40 that fit in bytes 2 to 41. The answer then holds no
    // terminating zero, so a reader of the name must stop at the end of the report as well.
    b.fw.SetName(std::string(45, 'n'));
    auto a = b.Send(Req(CMD_GET_NAME));
    ASSERT_EQ(a.size(), 1u);
    for (size_t i = 2; i < 42; ++i) EXPECT_EQ(a[0][i], 'n') << i;
}

TEST(EmulatorFirmware, ControlSubCodesSwitchTheFastModeAndRefuseOthers) {
    Bench b(NVM_TYPE_FLASH, 0x10000);
    // The steps run in order on one device, so each starts in the mode the one before it left.
    // Refused codes (acknowledge 0x00) keep the mode as it was, and leaving twice is acknowledged
    // both times.
    struct Step {
        uint8_t sub, ack;
        bool fastAfter;
    } steps[] = {{0x02, 0x01, true},  {0x01, 0x00, true},  {0x03, 0x00, true}, {0x00, 0x01, false},
                 {0x00, 0x01, false}, {0xFF, 0x00, false}, {0x02, 0x01, true}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.sub);
        EXPECT_EQ(b.Ack(Req(CMD_CONTROL, {{2, s.sub}})), s.ack);
        EXPECT_EQ(b.fw.InFastUpdateMode(), s.fastAfter);
    }
    EXPECT_EQ(b.Ack(Req(0x55)), 0x00) << "unknown command refused";
}

TEST(EmulatorFirmware, MemoryCommandsAreRefusedOutsideTheFastMode) {
    Bench b(NVM_TYPE_FLASH, 0x10000);
    b.fw.FillMemory(0x00);
    // auto makes this a copy, so the comparison at the end is against the memory as it was before
    // the refused commands.
    auto before = b.fw.Memory();
    // The refusals differ by command: a write is answered with 0x02, an erase with 0x00, and a
    // read gets an answer whose checksum does not fit. Host code has to treat each of them as a
    // failure.
    EXPECT_EQ(b.Ack(WriteReq(0x100, std::vector<uint8_t>(32, 0x00))), 0x02);
    EXPECT_EQ(b.Ack(Req(CMD_ERASE, {{2, 1}})), 0x00);
    auto read = b.Send(ReadReq(0x100));
    ASSERT_EQ(read.size(), 1u);
    // Repeats the host's test: the count in byte 3 plus the data bytes 6 to 37 must equal the sum
    // in bytes 38 and 39.
    uint32_t sum = read[0][3];
    for (int i = 6; i < 38; ++i) sum += read[0][i];
    EXPECT_NE(sum, read[0][38] + 256u * read[0][39]) << "a refused read must fail the host's checksum test";
    EXPECT_EQ(b.fw.Memory(), before);
}

TEST(EmulatorFirmware, ReadBlockAnswerLayoutAndChecksum) {
    Bench b(NVM_TYPE_BYTE, 0x10000);
    std::vector<uint8_t> pattern(32);
    // The values wrap at 256 (0xF0 + 3 * 7 = 261 gives 0x05) and all 32 differ, so a shifted or
    // swapped byte would show.
    for (int i = 0; i < 32; ++i) pattern[i] = static_cast<uint8_t>(0xF0 + i * 7);
    // WriteMemory goes around the protocol, so it works before the fast mode is entered.
    b.fw.WriteMemory(0x1234, pattern.data(), 32);
    b.EnterFast();
    auto a = b.Send(ReadReq(0x1234));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0][1], CMD_READ_BLOCK);
    EXPECT_EQ(a[0][3], 32);
    EXPECT_EQ(Report(a[0].begin() + 6, a[0].begin() + 38), pattern);
    // The sum starts from the count, as in a write. For this pattern it is 32 + 3728 = 3760 =
    // 0xEB0, so byte 38 must be 0xB0 and byte 39 must be 0x0E.
    uint32_t sum = 32;
    for (uint8_t v : pattern) sum += v;
    EXPECT_EQ(a[0][38], sum & 0xFF);
    EXPECT_EQ(a[0][39], sum >> 8);
}

TEST(EmulatorFirmware, WriteBlockChecksAndCountsAreEnforced) {
    Bench b(NVM_TYPE_BYTE, 0x10000);
    b.EnterFast();
    // The two checksum cases change one byte of the sum each, so a check that looked at only the
    // low or only the high byte would let one of them through. In refused cases written is false:
    // the memory must stay untouched.
    struct Case {
        const char* name;
        Report request;
        uint8_t ack;
        bool written;
    } cases[] = {
        {"good", WriteReq(0x200, std::vector<uint8_t>(32, 0x5A)), 0x01, true},
        {"checksum off by one", WriteReq(0x200, std::vector<uint8_t>(32, 0x5A), 1), 0x02, false},
        {"checksum high byte off", WriteReq(0x200, std::vector<uint8_t>(32, 0x5A), 0x100), 0x02, false},
        {"count 0", WriteReq(0x200, {}), 0x02, false},
        {"single byte", WriteReq(0x200, {0x5A}), 0x01, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled again before each case, so a 0x5A left by an earlier case cannot pass for a write
        // of this one.
        b.fw.FillMemory(0x00);
        EXPECT_EQ(b.Ack(c.request), c.ack);
        EXPECT_EQ(b.fw.ReadMemory(0x200, 1)[0], c.written ? 0x5A : 0x00);
    }
    // Built as a correct request and then given a count one above the block size. The checksum
    // stays at 0xB60, the value for a count of 32.
    Report tooLong = WriteReq(0x200, std::vector<uint8_t>(32, 0x5A));
    tooLong[3] = 33;
    EXPECT_EQ(b.Ack(tooLong), 0x02);
}

// A memory that programs whole blocks only answers a shorter write 0x00 (success to the host) and
// leaves the memory as it was; whole blocks, and every write of an ordinary memory, are carried out.
TEST(EmulatorFirmware, WholeBlocksOnlyMemoryIgnoresShortWritesButAnswersThem) {
    // 31 is the longest short write and 32 the whole block. The last row shows that a single byte
    // is programmed again once the setting is off, so the refusal comes from the setting and not
    // from the memory type.
    struct Case {
        int type;
        bool wholeBlocksOnly;
        size_t count;
        uint8_t ack;
        bool written;
    } cases[] = {
        {NVM_TYPE_FLASH, true, 1, 0x00, false}, {NVM_TYPE_FLASH, true, 31, 0x00, false},
        {NVM_TYPE_FLASH, true, 32, 0x01, true}, {NVM_TYPE_BYTE, true, 1, 0x00, false},
        {NVM_TYPE_BYTE, true, 32, 0x01, true},  {NVM_TYPE_FLASH, false, 1, 0x01, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.wholeBlocksOnly) + " " + std::to_string(c.count));
        Bench b(c.type, 0x10000);
        b.fw.SetWholeBlocksOnly(c.wholeBlocksOnly);
        // Byte memory starts as 0x00, so both types are brought to 0xFF. From there a write of
        // 0x01 ends as 0x01 by either rule, replacing or clearing bits, and one expected value
        // serves both.
        b.fw.FillMemory(0xFF);
        b.EnterFast();
        EXPECT_EQ(b.Ack(WriteReq(0x1000, std::vector<uint8_t>(c.count, 0x01))), c.ack);
        EXPECT_EQ(b.fw.ReadMemory(0x1000, 1)[0], c.written ? 0x01 : 0xFF);
    }
    // A torn short write programs nothing either; a torn block its first bytes.
    for (unsigned count : {1u, 32u}) {
        Bench b(NVM_TYPE_FLASH, 0x10000);
        b.fw.SetWholeBlocksOnly(true);
        b.EnterFast();
        // The arguments are the exchange, counted from now, and the number of bytes programmed
        // before the power goes. Scheduled after EnterFast, exchange 1 is the write below.
        b.fw.ScheduleFault(Fault::TornWrite(1, 1));
        b.Send(WriteReq(0x1000, std::vector<uint8_t>(count, 0x01)));
        // With whole blocks only, the short write is dropped before the tear matters, so its byte
        // stays 0xFF. The 32-byte write gets its first byte through.
        EXPECT_EQ(b.fw.ReadMemory(0x1000, 1)[0], count == 32 ? 0x01 : 0xFF) << count;
    }
}

// ---- Memory rules ---------------------------------------------------------------------------------

TEST(EmulatorFirmware, FlashWritesOnlyClearBitsWhileByteMemoryReplaces) {
    // Flash keeps the AND of old and new: 0xF0 with 0x3C gives 0x30, and writing 0xFF changes
    // nothing. Byte memory simply takes the new value.
    struct Case {
        int type;
        uint8_t old, data, expected;
    } cases[] = {
        {NVM_TYPE_FLASH, 0xFF, 0x3C, 0x3C}, {NVM_TYPE_FLASH, 0xF0, 0x3C, 0x30}, {NVM_TYPE_FLASH, 0x00, 0xFF, 0x00},
        {NVM_TYPE_FLASH, 0x0F, 0xFF, 0x0F}, {NVM_TYPE_BYTE, 0xF0, 0x3C, 0x3C},  {NVM_TYPE_BYTE, 0x00, 0xFF, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.old) + " " + std::to_string(c.data));
        Bench b(c.type, 0x10000);
        b.fw.FillMemory(c.old);
        b.EnterFast();
        EXPECT_EQ(b.Ack(WriteReq(0x4000, std::vector<uint8_t>(32, c.data))), 0x01);
        // One byte more than the block is read, so that a write running past its end would be
        // noticed.
        auto mem = b.fw.ReadMemory(0x4000, 33);
        for (int i = 0; i < 32; ++i) ASSERT_EQ(mem[i], c.expected) << i;
        EXPECT_EQ(mem[32], c.old) << "nothing beyond the block";
    }
}

TEST(EmulatorFirmware, EraseCodesSetTheirAreasToFF) {
    // The end is exclusive. None of the four codes touches 0x2000 to 0x2FFF, and the whole-memory
    // comparison below checks that this range stays as it was.
    struct Case {
        uint8_t code;
        uint32_t first, end;
    } cases[] = {{1, 0x3000, 0x9000}, {2, 0x9000, 0x10000}, {3, 0x0000, 0x1000}, {4, 0x1000, 0x2000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Bench b(NVM_TYPE_FLASH, 0x10000);
        // New flash is 0xFF already, so it must be filled with something else for an erase to be
        // visible.
        b.fw.FillMemory(0x00);
        b.EnterFast();
        EXPECT_EQ(b.Ack(Req(CMD_ERASE, {{2, c.code}})), 0x01);
        auto mem = b.fw.Memory();
        for (uint32_t a = 0; a < mem.size(); ++a)
            ASSERT_EQ(mem[a], (a >= c.first && a < c.end) ? 0xFF : 0x00) << std::hex << a;
    }
    // 0 and 5 lie directly beside the valid codes 1 to 4. A refused code must leave the memory
    // unchanged, not merely answer 0x00.
    for (uint8_t code : {0, 5, 0x31, 0xFF}) {
        Bench b(NVM_TYPE_FLASH, 0x10000);
        b.fw.FillMemory(0x00);
        b.EnterFast();
        EXPECT_EQ(b.Ack(Req(CMD_ERASE, {{2, code}})), 0x00) << int(code);
        EXPECT_EQ(b.fw.Memory(), std::vector<uint8_t>(0x10000, 0x00));
    }
}

TEST(EmulatorFirmware, AddressesBeyondTheMemoryWrapIntoLowMemory) {
    Bench b(NVM_TYPE_BYTE, 0x8000);
    b.EnterFast();
    // A block that starts at 0x7FF0 runs on at 0x0000.
    std::vector<uint8_t> block(32);
    // The values run from 1 to 32, so none of them equals the 0x00 of blank byte memory.
    for (int i = 0; i < 32; ++i) block[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(b.Ack(WriteReq(0x7FF0, block)), 0x01);
    EXPECT_EQ(b.fw.ReadMemory(0x7FF0, 16), std::vector<uint8_t>(block.begin(), block.begin() + 16));
    EXPECT_EQ(b.fw.ReadMemory(0x0000, 16), std::vector<uint8_t>(block.begin() + 16, block.end()));
    // 0x8010 is 0x0010.
    EXPECT_EQ(b.Ack(WriteReq(0x8010, {0xAB})), 0x01);
    // 0x0010 is the first byte after the wrapped half of the block above (0x0000 to 0x000F), so
    // the two writes do not overlap.
    EXPECT_EQ(b.fw.ReadMemory(0x0010, 1)[0], 0xAB);
    // Reading uses the same wrapped address, so the host cannot tell from a read-back that it went
    // beyond the memory.
    auto a = b.Send(ReadReq(0x8010));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0][6], 0xAB);

    // On a 0x8000 flash, erasing the DS area at 0x3000..0x8FFF also wipes 0x0000..0x0FFF.
    Bench f(NVM_TYPE_FLASH, 0x8000);
    // Code 1 covers 0x3000 to 0x8FFF. In a memory of 0x8000 bytes the part from 0x8000 on lands at
    // 0x0000 to 0x0FFF. The checks take both ends of the wiped part and both ends of the untouched
    // 0x1000 to 0x2FFF.
    f.fw.FillMemory(0x00);
    f.EnterFast();
    EXPECT_EQ(f.Ack(Req(CMD_ERASE, {{2, 1}})), 0x01);
    EXPECT_EQ(f.fw.ReadMemory(0x0000, 1)[0], 0xFF);
    EXPECT_EQ(f.fw.ReadMemory(0x0FFF, 1)[0], 0xFF);
    EXPECT_EQ(f.fw.ReadMemory(0x1000, 1)[0], 0x00);
    EXPECT_EQ(f.fw.ReadMemory(0x2FFF, 1)[0], 0x00);
}

TEST(EmulatorFirmware, BlankMemoryFollowsTheType) {
    // Blank flash reads 0xFF and blank byte memory 0x00. Many tests rely on this and write without
    // filling the memory first.
    EXPECT_EQ(DeviceFirmware(NVM_TYPE_FLASH, 0x8000).Memory(), std::vector<uint8_t>(0x8000, 0xFF));
    EXPECT_EQ(DeviceFirmware(NVM_TYPE_BYTE, 0x80000).Memory(), std::vector<uint8_t>(0x80000, 0x00));
    // The size class is derived from the memory size unless a test sets another. Class 3 is
    // 0x80000, so the class is a code and not a multiple of 32 KiB.
    EXPECT_EQ(DeviceFirmware(NVM_TYPE_BYTE, 0x8000).Identity().sizeClass, 1);
    EXPECT_EQ(DeviceFirmware(NVM_TYPE_BYTE, 0x10000).Identity().sizeClass, 2);
    EXPECT_EQ(DeviceFirmware(NVM_TYPE_BYTE, 0x80000).Identity().sizeClass, 3);
}

// ---- Boot ----------------------------------------------------------------------------------------

BuiltFirmware Fw(int type, uint16_t version, uint32_t dsLocation = 0) {
    FirmwareRecipe recipe;
    recipe.nvmType = type;
    recipe.version = version;
    // Left at 0, the builder picks the location itself; for flash that is 0x3000, as the boot
    // tests below expect.
    recipe.dsLocation = dsLocation;
    return BuildFirmware(recipe);
}

TEST(EmulatorFirmware, BootTakesTheFirstSsMarkedValidWithoutFallback) {
    // prepare sets up the memory before power-up. ss and version are compared only when the device
    // boots, so the rows that do not boot can leave them at 0.
    struct Case {
        const char* name;
        int type;
        std::function<void(DeviceFirmware&)> prepare;
        bool bootable;
        uint32_t ss;
        uint16_t version;
    };
    // Every firmware has its own version, so the version that boots tells which SS was used. The
    // lambdas capture these by reference, so they must be declared before cases and outlive it.
    const BuiltFirmware v1 = Fw(NVM_TYPE_FLASH, 0x101), v2 = Fw(NVM_TYPE_FLASH, 0x102);
    const BuiltFirmware b1 = Fw(NVM_TYPE_BYTE, 0x201), b2 = Fw(NVM_TYPE_BYTE, 0x202);
    std::vector<Case> cases = {
        {"flash: both SS valid, 0x0000 wins", NVM_TYPE_FLASH,
         [&](DeviceFirmware& d) {
             // The firmware at 0x0000 is installed last and still wins, so the place of the SS
             // decides and not the order of installation.
             InstallFirmware(d, v2, 0x1000);
             InstallFirmware(d, v1, 0x0000);
         },
         true, 0x0000, 0x101},
        {"flash: only 0x1000", NVM_TYPE_FLASH, [&](DeviceFirmware& d) { InstallFirmware(d, v2, 0x1000); }, true, 0x1000,
         0x102},
        {"byte: 0x0000 retired by 00, 0x0100 valid", NVM_TYPE_BYTE,
         [&](DeviceFirmware& d) {
             // The order matters here: the second installation leaves the SS at 0x0000 retired,
             // and so the boot goes on to 0x0100.
             InstallFirmware(d, b1, 0x0000);
             InstallFirmware(d, b2, 0x0100);
         },
         true, 0x0100, 0x202},
        {"byte: both valid, 0x0000 wins", NVM_TYPE_BYTE,
         [&](DeviceFirmware& d) {
             InstallFirmware(d, b2, 0x0100);
             InstallFirmware(d, b1, 0x0000);
         },
         true, 0x0000, 0x201},
        {"blank", NVM_TYPE_FLASH, [](DeviceFirmware&) {}, false, 0, 0},
        {"first SS broken, a good one behind it", NVM_TYPE_BYTE,
         [&](DeviceFirmware& d) {
             // A good firmware is placed in the second SS first. The valid mark then written at
             // 0x0000 makes the boot choose the first SS, and it stays with that choice although
             // the chain there leads nowhere.
             InstallFirmware(d, b2, 0x0100);
             const uint8_t mark = 0x01, zero = 0x00;
             d.WriteMemory(0x0000, &mark, 1);
             d.WriteMemory(0x0001, &zero, 1);  // a chain that ends before any type-2 record
         },
         false, 0x0000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceFirmware d(c.type, 0x10000);
        c.prepare(d);
        d.OnPowerUp();
        BootInfo boot = d.LastBoot();
        EXPECT_EQ(boot.bootable, c.bootable) << DescribeBoot(boot);
        if (!c.bootable) {
            // This device was not told to answer when unbootable, so a failed boot must make it
            // silent.
            EXPECT_TRUE(d.Silent());
            continue;
        }
        EXPECT_EQ(boot.ssAddress, c.ss);
        EXPECT_EQ(boot.version, c.version);
        // The identity the device reports is taken over from the booted firmware at power-up, not
        // at installation.
        EXPECT_EQ(d.Identity().version, c.version);
        EXPECT_EQ(boot.identity, 0x1234);
    }
}

TEST(EmulatorFirmware, BootCheckRejectsTornAndMixedMemories) {
    const BuiltFirmware v1 = Fw(NVM_TYPE_FLASH, 0x101), v2 = Fw(NVM_TYPE_FLASH, 0x102);
    // reasonPart is a fragment that must occur in the reason text. It ties each kind of damage to
    // the check that should find it, so a memory refused for another reason fails the test.
    struct Case {
        const char* name;
        std::function<void(DeviceFirmware&)> damage;
        const char* reasonPart;
    };
    std::vector<Case> cases = {
        {"untouched", [](DeviceFirmware&) {}, ""},
        {"one DS byte cleared",
         [](DeviceFirmware& d) {
             // A single changed byte far behind the DS header. The header still reads correctly,
             // so only the CRC over the contents can reveal it.
             const uint8_t z = 0;
             d.WriteMemory(0x3000 + 0x1FFF, &z, 1);
         },
         "CRC"},
        {"new DS half written over the old",
         [&](DeviceFirmware& d) { d.WriteMemory(0x3000 + 0x800, v2.image.data() + 0x3000 + 0x800, 0x800); }, "CRC"},
        {"DS header gone (erased area)",
         [](DeviceFirmware& d) {
             // WriteMemory stores bytes as they are; by the flash rule a write of 0xFF would
             // change nothing. The 0x6000 bytes from 0x3000 are the same area that erase code 1
             // clears.
             std::vector<uint8_t> ff(0x6000, 0xFF);
             d.WriteMemory(0x3000, ff.data(), ff.size());
         },
         "DS header"},
        {"SS head torn after its first bytes",
         [](DeviceFirmware& d) {
             // The first 4 bytes stay, among them the valid mark at 0. The SS is therefore still
             // chosen, and the failure appears when its chain is walked.
             std::vector<uint8_t> ff(0x40 - 4, 0xFF);
             d.WriteMemory(0x0004, ff.data(), ff.size());
         },
         "type-2"},
        {"SS head torn inside its type-2 record",
         [](DeviceFirmware& d) {
             // In this head the DS field is at bytes 7 to 10 and the VS at 11 to 14. Keeping 9
             // bytes leaves the start of the type-2 record readable but erases the VS.
             std::vector<uint8_t> ff(0x40 - 9, 0xFF);
             d.WriteMemory(0x0009, ff.data(), ff.size());
         },
         "VS"},
        {"DS field points at nothing",
         [&](DeviceFirmware& d) {
             // 0x5000 is a possible address in a 0x10000 memory, but no DS starts there, so this
             // passes the range check and fails at the header.
             auto head = SsHeadFor(v1, 0x5000, d.Identity().bdAddress);
             d.WriteMemory(0, head.data(), head.size());
         },
         "DS header"},
        {"DS field beyond memory",
         [&](DeviceFirmware& d) {
             // 0x12000 is beyond the 0x10000 bytes of memory. The boot check reports this, while
             // addresses in write and read requests wrap around.
             auto head = SsHeadFor(v1, 0x12000, d.Identity().bdAddress);
             d.WriteMemory(0, head.data(), head.size());
         },
         "outside"},
        {"VS of the other type",
         [&](DeviceFirmware& d) {
             // Low byte first this is 0x1C0, the VS of byte memory, where a flash firmware must
             // have 0x2000. The VS comes 4 bytes after the start of the DS field.
             const uint8_t vs[4] = {0xC0, 0x01, 0, 0};
             d.WriteMemory(v1.dsFieldOffset + 4, vs, 4);
         },
         "VS"},
        {"DS length beyond memory",
         [](DeviceFirmware& d) {
             // The length is at offset 16 of the DS header, low byte first, so these bytes mean
             // 0x10000. Counted from 0x3000 that ends well past the memory.
             const uint8_t len[4] = {0, 0, 1, 0};
             d.WriteMemory(0x3000 + 16, len, 4);
         },
         "length"},
        {"SS marks erased",
         [](DeviceFirmware& d) {
             // The other SS place at 0x1000 is still blank, so without the mark at 0x0000 nothing
             // is left to boot.
             const uint8_t ff = 0xFF;
             d.WriteMemory(0, &ff, 1);
         },
         "no valid SS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceFirmware d(NVM_TYPE_FLASH, 0x10000);
        InstallFirmware(d, v1, 0x0000);
        c.damage(d);
        // Runs the boot check on the memory as it stands, without a power-up.
        BootInfo info = d.CheckMemory();
        if (*c.reasonPart == 0) {
            EXPECT_TRUE(info.bootable) << DescribeBoot(info);
            EXPECT_EQ(info.version, 0x101);
            // No build text was given, so the builder made one: a B followed by the version in
            // seven hex digits, here 0x101.
            EXPECT_EQ(info.build, "B0000101");
            EXPECT_EQ(info.dsAddress, 0x3000u);
        } else {
            EXPECT_FALSE(info.bootable);
            EXPECT_NE(info.reason.find(c.reasonPart), std::string::npos) << info.reason;
        }
    }
}

// ---- Reset, power cut and faults at the firmware's edge ---------------------------------------------

TEST(EmulatorFirmware, ResetAcknowledgesThenRebootsAndLeavesTheFastMode) {
    Bench b(NVM_TYPE_FLASH, 0x10000);
    b.fw.SetRebootAwayMs(1500);
    b.EnterFast();
    auto a = b.Send(Req(CMD_RESET));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0][2], 0x01);
    // The time set before the reset reaches the channel unchanged; carrying out the absence is the
    // platform's task.
    EXPECT_EQ(b.channel.reboots, std::vector<uint32_t>{1500});
    // The bench never powers the device up again, so it is the reset itself that ends the fast
    // mode.
    EXPECT_FALSE(b.fw.InFastUpdateMode());
}

TEST(EmulatorFirmware, FaultsAtTheFirmwareEdge) {
    // answers and written are separate because the host cannot tell the cases apart by silence: a
    // lost request and a lost answer both look like no reply, yet the memory has changed only in
    // the second.
    struct Case {
        const char* name;
        Fault fault;
        size_t answers;
        bool written;
        int powerCuts;
    } cases[] = {
        {"power cut before", Fault::PowerCutBefore(1), 0, false, 1},
        {"power cut after the work", Fault::PowerCutAfterWork(1), 0, true, 1},
        {"power cut after the answer", Fault::PowerCutAfterAnswer(1), 1, true, 1},
        {"request lost", Fault::LoseRequest(1), 0, false, 0},
        {"answer lost", Fault::LoseAnswer(1), 0, true, 0},
        {"answer corrupted", Fault::CorruptAnswer(1), 1, true, 0},
        {"answer held back", Fault::DelayAnswer(1), 0, true, 0},
        {"fault for a later exchange", Fault::PowerCutBefore(2), 1, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(NVM_TYPE_BYTE, 0x10000);
        b.EnterFast();
        // Scheduled after EnterFast, so exchange 1 is the write. The last case names exchange 2,
        // which never comes, and must leave the write undisturbed.
        b.fw.ScheduleFault(c.fault);
        auto a = b.Send(WriteReq(0x500, std::vector<uint8_t>(32, 0x77)));
        EXPECT_EQ(a.size(), c.answers);
        EXPECT_EQ(b.fw.ReadMemory(0x500, 1)[0], c.written ? 0x77 : 0x00);
        EXPECT_EQ(b.channel.powerCuts, c.powerCuts);
    }
}

TEST(EmulatorFirmware, DelayedAnswerLeavesAheadOfTheNextOne) {
    Bench b(NVM_TYPE_BYTE, 0x10000);
    b.fw.SetName("Dev");
    b.fw.ScheduleFault(Fault::DelayAnswer(1));
    // The request was carried out, but its answer stays inside the firmware until the next one is
    // due.
    EXPECT_TRUE(b.Send(Req(CMD_GET_NAME)).empty());
    auto a = b.Send(Req(CMD_GET_VERSION));
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0][1], CMD_GET_NAME);
    EXPECT_EQ(a[1][1], CMD_GET_VERSION);
}

TEST(EmulatorFirmware, TornWriteProgramsOnlyTheFirstBytesThenCutsThePower) {
    // 0 cuts the power before the first byte is programmed and 31 leaves out just the last one, so
    // both edges of a partial block are covered.
    for (unsigned n : {0u, 1u, 5u, 31u}) {
        SCOPED_TRACE(n);
        Bench b(NVM_TYPE_FLASH, 0x10000);
        b.EnterFast();
        b.fw.ScheduleFault(Fault::TornWrite(1, n));
        EXPECT_TRUE(b.Send(WriteReq(0x1000, std::vector<uint8_t>(32, 0x00))).empty());
        EXPECT_EQ(b.channel.powerCuts, 1);
        // The memory outlives the power cut. It began as 0xFF and zeros were written, so the bytes
        // show exactly how far the programming got.
        auto mem = b.fw.ReadMemory(0x1000, 32);
        for (unsigned i = 0; i < 32; ++i) ASSERT_EQ(mem[i], i < n ? 0x00 : 0xFF) << i;
    }
}

TEST(EmulatorFirmware, FaultsCountFromTheNextRequestAndRecordEveryRequest) {
    Bench b(NVM_TYPE_BYTE, 0x10000);
    b.Send(Req(CMD_GET_NAME));
    // One request has been handled already. Counting starts from the next, so the third from here
    // is exchange 4 in the firmware's own count, which starts at 1.
    b.fw.ScheduleFault(Fault::LoseAnswer(3));
    EXPECT_EQ(b.Send(Req(CMD_GET_NAME)).size(), 1u);
    EXPECT_EQ(b.Send(Req(CMD_GET_NAME)).size(), 1u);
    EXPECT_EQ(b.Send(Req(CMD_GET_NAME)).size(), 0u);
    EXPECT_EQ(b.Send(Req(CMD_GET_NAME)).size(), 1u);
    // A fault is used up when it strikes; the request after it was answered normally.
    EXPECT_EQ(b.fw.PendingFaults(), 0u);
    auto requests = b.fw.Requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[3].exchange, 4u);
    EXPECT_FALSE(requests[3].answered);
    // Reports of other collections are not requests.
    Report keyboard(2, 0);
    // Report ID 0x01 instead of 0xB2. Such a report must not move the exchange count, or it would
    // shift the faults that are still pending.
    keyboard[0] = 0x01;
    b.Send(keyboard);
    EXPECT_EQ(b.fw.RequestCount(), 5u);
}

TEST(EmulatorFirmware, UnbootableDeviceStaysSilentUnlessAskedToAnswer) {
    DeviceFirmware fw(NVM_TYPE_FLASH, 0x10000);
    fw.OnPowerUp();
    CapturingChannel ch;
    fw.OnOutputReport(Req(CMD_GET_VERSION).data(), 42, ch);
    EXPECT_TRUE(ch.answers.empty());
    fw.SetAnswerWhenUnbootable(true);
    // The setting takes effect at once, without another power-up. As nothing booted, the version
    // and the build text in the answer are zero.
    fw.OnOutputReport(Req(CMD_GET_VERSION).data(), 42, ch);
    ASSERT_EQ(ch.answers.size(), 1u);
    EXPECT_EQ(ch.answers[0][2], 0);
    EXPECT_EQ(ch.answers[0][6], 0);
}

TEST(EmulatorFirmware, DsHeaderCrcIsTheIeeeCrc32) {
    // The usual test string for CRC-32, whose published check value is 0xCBF43926. A different
    // polynomial, start value or final inversion would give another result.
    const char* check = "123456789";
    EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
    // Chained over two pieces it gives the same value.
    EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(check) + 4, 5, Crc32(reinterpret_cast<const uint8_t*>(check), 4)),
              0xCBF43926u);
    // With no bytes the null pointer need not be read, and the result is 0, the value a chained
    // calculation starts from.
    EXPECT_EQ(Crc32(nullptr, 0), 0u);

    DsHeader header;
    header.version = 0xABCD;
    header.build = "12345678";
    header.length = 0x6000;
    header.crc = 0xDEADBEEF;
    uint8_t bytes[DS_HEADER_SIZE];
    EncodeDsHeader(header, bytes);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 4), "KSFW");
    DsHeader back;
    ASSERT_TRUE(DecodeDsHeader(bytes, back));
    EXPECT_EQ(back.version, 0xABCD);
    EXPECT_EQ(back.build, "12345678");
    EXPECT_EQ(back.length, 0x6000u);
    EXPECT_EQ(back.crc, 0xDEADBEEFu);
    // Byte 6 holds the header format. Decoding must refuse a format it does not know even though
    // the four letters at the start still match.
    bytes[6] = 2;
    EXPECT_FALSE(DecodeDsHeader(bytes, back)) << "unknown header format";
}

// ---- Builder and HEX ----------------------------------------------------------------------------------

struct Kind {
    // The fields after dsLocation are what the builder must derive from the type: the byte for
    // unused space and the VS in the image's type-2 record.
    int type;
    uint32_t dsLocation;
    uint8_t fill;
    uint32_t vs;
};
// Flash appears with two DS locations because an image may be laid out for either; its fill and
// its VS are the same in both.
const Kind KINDS[] = {{NVM_TYPE_BYTE, 0x3C0, 0x00, 0x1C0},
                      {NVM_TYPE_FLASH, 0x3000, 0xFF, 0x2000},
                      {NVM_TYPE_FLASH, 0x2000, 0xFF, 0x2000}};

TEST(EmulatorFirmwareBuilder, ImageCarriesTheRecordsTheUpgradeLooksFor) {
    for (const Kind& k : KINDS) {
        SCOPED_TRACE(k.dsLocation);
        FirmwareRecipe recipe;
        recipe.nvmType = k.type;
        recipe.dsLocation = k.dsLocation;
        recipe.deviceId = 0x4321;
        recipe.version = 0x3A;
        BuiltFirmware fw = BuildFirmware(recipe);
        ASSERT_EQ(fw.image.size(), 0x10000u);
        EXPECT_EQ(fw.fill, k.fill);
        EXPECT_EQ(fw.image[0], 0x01);
        uint32_t ds = 0, vs = 0, payload = 0;
        // Walks the record chain as the upgrade does. payload is the offset of the DS field, the
        // place where the DS address must be replaced for the target device.
        ASSERT_TRUE(FindImageRecord(fw.image.data(), fw.image.size(), ds, vs, payload));
        EXPECT_EQ(ds, k.dsLocation);
        EXPECT_EQ(vs, k.vs);
        EXPECT_EQ(payload, fw.dsFieldOffset);
        // The essential head records end inside the first 32 bytes.
        EXPECT_LE(fw.headLength, 32u);
        EXPECT_EQ(fw.image[fw.headLength - 1], 0x00);
        EXPECT_EQ(fw.image[fw.bdRecordOffset], 0x40);
        EXPECT_LT(fw.bdRecordOffset, 0xC0u);
        FirmwareImage image;
        std::copy(fw.image.begin(), fw.image.end(), image.bytes.begin());
        EXPECT_EQ(FindImageIdentity(image, fw.endAddress), 0x4321);
        // Everything between the head and the DS, and after the DS, is fill.
        for (uint32_t a = fw.headLength; a < fw.dsLocation; ++a) ASSERT_EQ(fw.image[a], k.fill) << a;
        // endAddress is the last byte of the DS, so the fill starts one behind it. transferEnd is
        // exclusive, hence the -1 in the comparison below.
        for (uint32_t a = fw.endAddress + 1; a < 0x10000; ++a) ASSERT_EQ(fw.image[a], k.fill) << a;
        EXPECT_LE(fw.endAddress, fw.transferEnd - 1);
        EXPECT_EQ(fw.recipe.build, "B000003A");
    }
}

// Spacer records move the head's records: across the 32-byte block boundary, or past the 64 bytes of an
// SS head; the chain stays walkable and the HEX file loads back to the same image.
TEST(EmulatorFirmwareBuilder, SpacersMoveTheHeadRecords) {
    // A spacer of n bytes takes n + 3 bytes in the chain, and 0 adds no record. With 20 before the
    // sections, 23 is added: the DS field moves from 7 to 30, the 0x40 record from 15 to 38 and
    // the head's length from 25 to 48.
    struct Case {
        uint32_t beforeSections, beforeEnd;
        // A DS field at 30 lies across the boundary between the first two 32-byte blocks. Head
        // lengths of 64 and 65 are the last that fits in 0x40 bytes and the first that does not.
        uint32_t dsField, bdRecord, headLength;
    } cases[] = {
        {0, 0, 7, 15, 25},  {20, 0, 30, 38, 48}, {40, 0, 50, 58, 68},
        {0, 36, 7, 15, 64}, {0, 37, 7, 15, 65},  {60, 0, 70, 78, 88},
    };
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.beforeSections) + " " + std::to_string(c.beforeEnd));
        FirmwareRecipe recipe;
        recipe.nvmType = NVM_TYPE_FLASH;
        recipe.spacerBeforeSections = c.beforeSections;
        recipe.spacerBeforeEnd = c.beforeEnd;
        BuiltFirmware fw = BuildFirmware(recipe);
        EXPECT_EQ(fw.dsFieldOffset, c.dsField);
        EXPECT_EQ(fw.bdRecordOffset, c.bdRecord);
        EXPECT_EQ(fw.headLength, c.headLength);
        EXPECT_EQ(fw.image[fw.bdRecordOffset], 0x40);
        EXPECT_EQ(fw.image[fw.headLength - 1], 0x00);
        uint32_t ds = 0, vs = 0, payload = 0;
        ASSERT_TRUE(FindImageRecord(fw.image.data(), fw.image.size(), ds, vs, payload));
        EXPECT_EQ(payload, fw.dsFieldOffset);
        EXPECT_EQ(ds, 0x3000u);
        // The SS head carries the whole chain, however long.
        EXPECT_EQ(SsHeadFor(fw, 0x9000, {1, 2, 3, 4, 5, 6}).size(), std::max<size_t>(0x40, c.headLength));
        std::string path = dir.File("spacer.hex");
        ASSERT_TRUE(WriteHexFile(fw, path));
        std::unique_ptr<FirmwareImage> image;
        uint32_t end = 0;
        ASSERT_EQ(LoadFirmwareImage(path, image, end), IMAGE_LOADED);
        EXPECT_TRUE(std::equal(fw.image.begin(), fw.image.end(), image->bytes.begin()));
    }
    FirmwareRecipe tooLong;
    tooLong.spacerBeforeSections = 0x3C0;  // the head would run into the DS
    EXPECT_THROW(BuildFirmware(tooLong), std::invalid_argument);
}

TEST(EmulatorFirmwareBuilder, MarkerCanBeLeftOutAndLengthIsKeptToTheTransfer) {
    FirmwareRecipe recipe;
    recipe.identityMarker = false;
    recipe.dsLength = 0x20000;
    BuiltFirmware fw = BuildFirmware(recipe);
    FirmwareImage image;
    std::copy(fw.image.begin(), fw.image.end(), image.bytes.begin());
    // 0 is the result for an image without a marker, so a caller cannot use 0 as a real device ID.
    EXPECT_EQ(FindImageIdentity(image, fw.endAddress), 0);
    // The length is cut to the transferred part, which ends 0x100 short of half the memory: 0x8000
    // - 0x100 = 0x7F00, so the last byte is 0x7EFF.
    EXPECT_EQ(fw.endAddress, 0x7EFFu);
    // The recipe is used again with one field changed, so the oversized length still applies. Half
    // of 0x8000 is 0x4000, which gives the end 0x3F00. The larger memory below does not raise the
    // limit beyond that of 64 KiB.
    recipe.nvmSize = 0x8000;
    EXPECT_EQ(BuildFirmware(recipe).endAddress, 0x3EFFu);
    EXPECT_EQ(BuildFirmware(recipe).transferEnd, 0x3F00u);
    recipe.nvmSize = 0x80000;
    EXPECT_EQ(BuildFirmware(recipe).endAddress, 0x7EFFu);
    // 0x10 lies inside the head's own records, so head and DS would overlap.
    recipe.dsLocation = 0x10;
    EXPECT_THROW(BuildFirmware(recipe), std::invalid_argument);
}

TEST(EmulatorFirmwareBuilder, HexLoadsBackToTheSameImage) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    for (const Kind& k : KINDS) {
        for (unsigned per : {16u, 32u}) {
            SCOPED_TRACE(std::to_string(k.dsLocation) + "/" + std::to_string(per));
            FirmwareRecipe recipe;
            recipe.nvmType = k.type;
            recipe.dsLocation = k.dsLocation;
            recipe.dsLength = 0x1234;  // not a multiple of the record size
            BuiltFirmware fw = BuildFirmware(recipe);
            std::string text = RenderIntelHex(fw, per);
            // Every data record holds at most per bytes; the file ends with the end-of-file record.
            EXPECT_EQ(text.substr(text.size() - 12), ":00000001FF\n");
            // The two hex digits after the colon are the record's byte count: ":20" is 32 bytes
            // and ":10" is 16. The next line looks for a count one too high.
            EXPECT_NE(text.find(per == 32 ? ":20" : ":10"), std::string::npos);
            EXPECT_EQ(text.find(per == 32 ? ":21" : ":11"), std::string::npos);
            std::string path = dir.File("fw.hex");
            ASSERT_TRUE(WriteHexFile(fw, path, per));
            std::unique_ptr<FirmwareImage> image;
            uint32_t end = 0;
            ASSERT_EQ(LoadFirmwareImage(path, image, end), IMAGE_LOADED);
            ASSERT_TRUE(image);
            // The loader must also find the same last address, because FindImageIdentity is given
            // it along with the image.
            EXPECT_EQ(end, fw.endAddress);
            EXPECT_TRUE(std::equal(fw.image.begin(), fw.image.end(), image->bytes.begin()));
        }
    }
    // Lines ending in CR LF load the same way.
    BuiltFirmware fw = Fw(NVM_TYPE_BYTE, 7);
    // The last argument selects CR LF line ends; the records themselves are the same.
    std::string path = dir.Write("crlf.hex", RenderIntelHex(fw, 16, true));
    std::unique_ptr<FirmwareImage> image;
    uint32_t end = 0;
    ASSERT_EQ(LoadFirmwareImage(path, image, end), IMAGE_LOADED);
    EXPECT_TRUE(std::equal(fw.image.begin(), fw.image.end(), image->bytes.begin()));
}

TEST(EmulatorFirmwareBuilder, InstallLeavesWhatAnUpgradeWouldHave) {
    // ds is where the DS goes in the device and dsLocation where it is in the image. They are
    // independent: an image laid out for 0x2000 still goes to 0x9000 when the SS is at 0x1000. For
    // byte memory the second place is half the memory plus 0x3C0, so 0x83C0 or 0x43C0.
    struct Case {
        int type;
        uint32_t size, ss, ds, dsLocation;
    } cases[] = {
        {NVM_TYPE_BYTE, 0x10000, 0x0000, 0x03C0, 0x3C0},
        {NVM_TYPE_BYTE, 0x10000, 0x0100, 0x83C0, 0x3C0},
        {NVM_TYPE_FLASH, 0x10000, 0x0000, 0x3000, 0x3000},
        {NVM_TYPE_FLASH, 0x10000, 0x1000, 0x9000, 0x3000},
        {NVM_TYPE_FLASH, 0x10000, 0x1000, 0x9000, 0x2000},
        // 32 KiB: the DS part ends 0x100 short of the half of the memory, so neither place runs past it.
        {NVM_TYPE_BYTE, 0x8000, 0x0000, 0x03C0, 0x3C0},
        {NVM_TYPE_BYTE, 0x8000, 0x0100, 0x43C0, 0x3C0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " " + std::to_string(c.ss) + " " + std::to_string(c.dsLocation));
        EXPECT_EQ(MatchingDsAddress(c.type, c.size, c.ss), c.ds);
        DeviceFirmware d(c.type, c.size);
        // Six different bytes, so that a reversed address can be told from one in normal order.
        d.SetBluetoothAddress({1, 2, 3, 4, 5, 6});
        BuiltFirmware fw = Fw(c.type, 0x77, c.dsLocation);
        InstallFirmware(d, fw, c.ss);
        BootInfo boot = d.CheckMemory();
        ASSERT_TRUE(boot.bootable) << DescribeBoot(boot);
        EXPECT_EQ(boot.ssAddress, c.ss);
        EXPECT_EQ(boot.dsAddress, c.ds);
        EXPECT_EQ(boot.version, 0x77);
        // The 0x40 record holds the device's address reversed; the DS field the device address.
        auto head = d.ReadMemory(c.ss, 0x40);
        // The address starts 3 bytes into the record, after the record's own header.
        EXPECT_EQ(std::vector<uint8_t>(head.begin() + fw.bdRecordOffset + 3, head.begin() + fw.bdRecordOffset + 9),
                  std::vector<uint8_t>({6, 5, 4, 3, 2, 1}));
        uint32_t ds = 0, vs = 0, payload = 0;
        // The walk is done on a copy of the first 0x100 bytes of the SS, extended to 304 with
        // zeros; a zero byte is also what ends a chain.
        std::vector<uint8_t> copy(d.ReadMemory(c.ss, 0x100));
        copy.resize(304, 0);
        ASSERT_TRUE(FindImageRecord(copy.data(), copy.size(), ds, vs, payload));
        EXPECT_EQ(ds, c.ds);
        // The DS contents are moved without any change. What depends on the device or the place is
        // in the SS head, which is why the same image fits both places.
        EXPECT_EQ(d.ReadMemory(c.ds, fw.recipe.dsLength),
                  std::vector<uint8_t>(fw.image.begin() + c.dsLocation,
                                       fw.image.begin() + c.dsLocation + fw.recipe.dsLength));
    }
}

// ---- Through the whole stack: platform, exchange, commands ---------------------------------------

class RigTest : public ::testing::Test {
protected:
    // The assertions leave this helper and not the test, so a test goes on after a failed
    // connection unless it checks for that itself.
    void Connect(EmulatedRig& rig, CHidDevice& device) {
        ASSERT_TRUE(FindDevice(device, ""));
        ASSERT_EQ(device.m_nDeviceCount.load(), 1);
        (void)rig;
    }
};

TEST_F(RigTest, EveryLayoutRunsItsVersionAndItsFileLoads) {
    TempDir dir;
    const RigLayout layouts[] = {RigLayout::Type0Ss0000(),       RigLayout::Type0Ss0100(),
                                 RigLayout::Type0Ss0000(0x8000), RigLayout::Type0Ss0100(0x8000),
                                 RigLayout::Type1Ss0000(0x3000), RigLayout::Type1Ss0000(0x2000),
                                 RigLayout::Type1Ss1000(0x3000), RigLayout::Type1Ss1000(0x2000)};
    for (const RigLayout& layout : layouts) {
        SCOPED_TRACE(layout.Name());
        RigOptions options;
        options.layout = layout;
        // The running version and the file's version differ, so an answer taken from the wrong
        // firmware would be noticed.
        options.runningVersion = 0x05;
        options.fileVersion = 0x1234;
        EmulatedRig rig(options);
        EXPECT_TRUE(rig.Boots(0x05));
        EXPECT_EQ(rig.Boot().ssAddress, layout.ssAddress);
        CHidDevice device(rig.platform);
        Connect(rig, device);
        std::string number, build, name;
        ASSERT_EQ(GetDeviceVersion(device, number, build), RESULT_OK);
        // The host shows the version in hex with at least three digits.
        EXPECT_EQ(number, "005");
        EXPECT_EQ(build, "B0000005");
        ASSERT_EQ(GetDeviceName(device, name), RESULT_OK);
        EXPECT_EQ(name, "Kestrove Remote");
        uint32_t size = 0;
        uint16_t id = 0;
        uint8_t address[6];
        uint8_t battery = 0;
        ASSERT_EQ(GetDeviceInfo(device, size, id, address, battery), RESULT_OK);
        EXPECT_EQ(size, layout.nvmSize);
        EXPECT_EQ(id, 0x1234);

        std::string path = dir.File(layout.Name() + ".hex");
        ASSERT_TRUE(rig.WriteHex(path));
        std::unique_ptr<FirmwareImage> image;
        uint32_t end = 0;
        ASSERT_EQ(LoadFirmwareImage(path, image, end), IMAGE_LOADED);
        EXPECT_TRUE(std::equal(rig.file.image.begin(), rig.file.image.end(), image->bytes.begin()));
        // This is the device ID stored in the image. The file version in this test happens to have
        // the same value but is a separate field.
        EXPECT_EQ(FindImageIdentity(*image, end), 0x1234);
    }
}

// A layout may report another size class than its memory has: a 64 KiB flash that says class 1.
TEST_F(RigTest, ALayoutCanReportAnotherSizeClass) {
    RigOptions options;
    options.layout = RigLayout::Type1Ss0000(0x3000).ReportingClass(1);
    EXPECT_EQ(options.layout.Name(), "type1-ss0000-ds3000-class1");
    EmulatedRig rig(options);
    EXPECT_EQ(rig.firmware->NvmSize(), 0x10000u);
    EXPECT_TRUE(rig.Boots(options.runningVersion));
    CHidDevice device(rig.platform);
    Connect(rig, device);
    uint32_t size = 0;
    uint16_t id = 0;
    uint8_t address[6];
    uint8_t battery = 0;
    ASSERT_EQ(GetDeviceInfo(device, size, id, address, battery), RESULT_OK);
    // The host works out the size from the reported class, so it takes this 64 KiB device for one
    // of 32 KiB.
    EXPECT_EQ(size, 0x8000u);
}

TEST_F(RigTest, HostDecodesTheRefusalsOutsideTheFastModeAsFailures) {
    EmulatedRig rig;
    // The device object works on the rig's platform, so the rig is declared first and is destroyed
    // last.
    CHidDevice device(rig.platform);
    Connect(rig, device);
    auto before = rig.firmware->Memory();
    uint8_t block[32] = {};
    // The firmware uses 0x02 both for a bad checksum and for a write in the wrong mode, so the
    // host reports a checksum error although the checksum was right.
    EXPECT_EQ(WriteBlock(device, 0x3C0, block, 32), RESULT_CHECKSUM_ERROR);
    EXPECT_EQ(ReadBlock(device, 0x0000, 32, block), RESULT_CHECKSUM_ERROR);
    EXPECT_EQ(EraseFlash(device, 1), RESULT_RESET_FAILED);
    EXPECT_EQ(SendControl(device, 0x07), RESULT_CONTROL_FAILED);
    EXPECT_EQ(rig.firmware->Memory(), before);
    ASSERT_EQ(SendControl(device, CONTROL_ENTER_FAST_UPDATE), RESULT_OK);
    ASSERT_EQ(ReadBlock(device, 0x0000, 32, block), RESULT_OK);
    // The byte at 0x0000 is the valid mark of the running SS, which shows that real memory
    // contents arrived.
    EXPECT_EQ(block[0], 0x01);
    SendLeaveUpdateMode(device);
    EXPECT_FALSE(rig.firmware->InFastUpdateMode());
}

TEST_F(RigTest, HostSeesEachInjectedFaultAsItsResult) {
    // For CorruptAnswer the second argument is the byte of the report to change: 39 is the high
    // byte of the checksum and 10 the fifth data byte, since the data starts at 6.
    struct Case {
        const char* name;
        Fault fault;
        int expected;
    } cases[] = {
        {"answer lost", Fault::LoseAnswer(1), RESULT_TIMEOUT},
        {"request lost", Fault::LoseRequest(1), RESULT_TIMEOUT},
        {"wrong checksum", Fault::CorruptAnswer(1), RESULT_CHECKSUM_ERROR},
        {"checksum high byte", Fault::CorruptAnswer(1, 39, 0x80), RESULT_CHECKSUM_ERROR},
        {"data byte flipped", Fault::CorruptAnswer(1, 10, 0x04), RESULT_CHECKSUM_ERROR},
        {"power cut", Fault::PowerCutBefore(1), RESULT_UNKNOWN_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatedRig rig;
        CHidDevice device(rig.platform);
        Connect(rig, device);
        ASSERT_EQ(SendControl(device, CONTROL_ENTER_FAST_UPDATE), RESULT_OK);
        // Scheduled after the control request has succeeded, so that the read is exchange 1.
        rig.firmware->ScheduleFault(c.fault);
        uint8_t block[32];
        int result = ReadBlock(device, 0x0000, 32, block);
        // After a power cut any failure will do; what counts is that the device has left the
        // platform.
        if (c.fault.kind == FaultKind::PowerCutBefore) {
            EXPECT_NE(result, RESULT_OK);
            EXPECT_FALSE(rig.Attached());
        } else {
            EXPECT_EQ(result, c.expected);
        }
    }
    // A wrong acknowledge on the control request.
    EmulatedRig rig;
    CHidDevice device(rig.platform);
    Connect(rig, device);
    rig.firmware->ScheduleFault(Fault::SetAnswerByte(1));
    EXPECT_EQ(SendControl(device, CONTROL_ENTER_FAST_UPDATE), RESULT_CONTROL_FAILED);
    EXPECT_TRUE(rig.firmware->InFastUpdateMode()) << "the request was carried out";
    // Replaces the acknowledge in byte 2 with 0x02, which the host takes for a checksum error.
    rig.firmware->ScheduleFault(Fault::SetAnswerByte(1, 2, 0x02));
    uint8_t block[32] = {};
    EXPECT_EQ(WriteBlock(device, 0x3C0, block, 32), RESULT_CHECKSUM_ERROR);
}

TEST_F(RigTest, DelayedAnswerIsTakenByTheNextExchange) {
    RigOptions options;
    options.runningVersion = 0x105;
    EmulatedRig rig(options);
    CHidDevice device(rig.platform);
    Connect(rig, device);
    rig.firmware->ScheduleFault(Fault::DelayAnswer(1));
    std::string name;
    // The answer is late, not lost. From here on each exchange reads the answer to the one before
    // it, and the host does not notice, because the calls succeed.
    EXPECT_EQ(GetDeviceName(device, name), RESULT_TIMEOUT);
    // The version request reads the name's answer: its bytes 2, 3 are 'K', 'e'.
    std::string number, build;
    ASSERT_EQ(GetDeviceVersion(device, number, build), RESULT_OK);
    EXPECT_EQ(number, "654B");
    ASSERT_EQ(GetDeviceName(device, name), RESULT_OK);
    // Version 0x105 is sent as 0x05, 0x01, and the zero after it ends the text when it is read as
    // a name.
    EXPECT_EQ(name, "\x05\x01") << "the version's answer, read one late";
}

TEST_F(RigTest, PowerCutKeepsMemoryAndTheDeviceReturnsOnlyWhenReattached) {
    EmulatedRig rig(RigOptions{RigLayout::Type1Ss0000()});
    CHidDevice device(rig.platform);
    Connect(rig, device);
    ASSERT_EQ(SendControl(device, CONTROL_ENTER_FAST_UPDATE), RESULT_OK);
    // Code 4 clears 0x1000 to 0x1FFF, the SS that is not in use. The running firmware has its SS
    // at 0x0000 and is not touched, so the device can still boot at the end.
    ASSERT_EQ(EraseFlash(device, 4), RESULT_OK);
    rig.firmware->ScheduleFault(Fault::PowerCutAfterWork(1));
    uint8_t zeros[32] = {};
    // The firmware programs the block but never answers, so the host sees a failure for a write
    // that was done.
    EXPECT_NE(WriteBlock(device, 0x1000, zeros, 32), RESULT_OK);
    EXPECT_FALSE(rig.Attached());
    rig.platform.AdvanceClock(60000);
    EXPECT_FALSE(rig.Attached()) << "a power cut is not a reboot";
    EXPECT_EQ(rig.firmware->ReadMemory(0x1000, 1)[0], 0x00) << "the write was carried out";
    // Taken before the device returns, so the check below proves that attaching it again powers it
    // up exactly once.
    unsigned powerUps = rig.firmware->PowerUps();
    ASSERT_TRUE(rig.Reattach());
    EXPECT_EQ(rig.firmware->PowerUps(), powerUps + 1);
    EXPECT_FALSE(rig.firmware->InFastUpdateMode());
    EXPECT_TRUE(rig.Boots(0x100));
    CHidDevice again(rig.platform);
    Connect(rig, again);
    std::string number, build;
    ASSERT_EQ(GetDeviceVersion(again, number, build), RESULT_OK);
    EXPECT_EQ(number, "100");
}

// A hand-run upgrade that follows the layout the device expects, down to the reset: the device comes
// back running the new version from the new SS.
void HandUpgrade(EmulatedRig& rig, CHidDevice& device) {
    const RigLayout& l = rig.options.layout;
    const BuiltFirmware& fw = rig.file;
    bool flash = l.nvmType == NVM_TYPE_FLASH;
    // Flash has fixed places whatever the memory size. Byte memory has its second DS at half the
    // memory plus 0x3C0: 0x83C0 for 0x10000 bytes and 0x43C0 for 0x8000.
    uint32_t newSs, newDs;
    if (flash) {
        newSs = l.ssAddress == 0 ? 0x1000 : 0x0000;
        newDs = l.ssAddress == 0 ? 0x9000 : 0x3000;
    } else {
        newSs = l.ssAddress == 0 ? 0x0100 : 0x0000;
        newDs = l.ssAddress == 0 ? l.nvmSize / 2 + 0x3C0 : 0x3C0;
    }
    ASSERT_EQ(SendControl(device, CONTROL_ENTER_FAST_UPDATE), RESULT_OK);
    if (flash) {
        // Clears the target SS (code 4 for 0x1000, 3 for 0x0000) and then the target DS area.
        // Flash writes can only clear bits, so old contents would otherwise mix with the new. The
        // SS in use must not be erased yet.
        ASSERT_EQ(EraseFlash(device, l.ssAddress == 0 ? 4 : 3), RESULT_OK);
        ASSERT_EQ(EraseFlash(device, l.ssAddress == 0 ? 2 : 1), RESULT_OK);
    }
    // Copies up to transferEnd, fill behind the DS included. Each offset in the image is moved by
    // newDs - dsLocation, so 0x3C0 may go to 0x83C0.
    for (uint32_t o = fw.dsLocation; o < fw.transferEnd; o += 32)
        ASSERT_EQ(WriteBlock(device, newDs + (o - fw.dsLocation), fw.image.data() + o, 32), RESULT_OK);
    // The whole DS is read back before the new SS is written. Until then the device would still
    // boot the old firmware after a power cut.
    for (uint32_t o = fw.dsLocation; o < fw.transferEnd; o += 32) {
        uint8_t back[32];
        ASSERT_EQ(ReadBlock(device, newDs + (o - fw.dsLocation), 32, back), RESULT_OK);
        ASSERT_EQ(0, std::memcmp(back, fw.image.data() + o, 32)) << std::hex << o;
    }
    // The head is made for this device: it names the place where the DS now is and carries the
    // device's own Bluetooth address.
    std::vector<uint8_t> head = SsHeadFor(fw, newDs, rig.firmware->Identity().bdAddress);
    ASSERT_EQ(WriteBlock(device, newSs, head.data(), 32), RESULT_OK);
    ASSERT_EQ(WriteBlock(device, newSs + 32, head.data() + 32, 32), RESULT_OK);
    if (flash) {
        // Erasing the old SS removes its valid mark. This must come last, since it is the old
        // firmware's only way to boot, and it is necessary when the old SS is at 0x0000, which
        // would win over the new one.
        ASSERT_EQ(EraseFlash(device, l.ssAddress == 0 ? 3 : 4), RESULT_OK);
    } else {
        const uint8_t mark = 0x01, retire = 0x00;
        // The new SS is marked before the old one is retired. In the reverse order there could be
        // a moment with no valid SS, and a power cut then would leave the device unbootable.
        ASSERT_EQ(WriteBlock(device, newSs, &mark, 1), RESULT_OK);
        ASSERT_EQ(WriteBlock(device, l.ssAddress, &retire, 1), RESULT_OK);
    }
    ASSERT_EQ(SendReset(device), RESULT_OK);
}

TEST_F(RigTest, ResetBringsTheDeviceBackBootedFromTheNewSs) {
    const RigLayout layouts[] = {RigLayout::Type0Ss0000(),       RigLayout::Type0Ss0100(),
                                 RigLayout::Type0Ss0000(0x8000), RigLayout::Type0Ss0100(0x8000),
                                 RigLayout::Type1Ss0000(0x3000), RigLayout::Type1Ss0000(0x2000),
                                 RigLayout::Type1Ss1000(0x3000)};
    for (const RigLayout& layout : layouts) {
        SCOPED_TRACE(layout.Name());
        RigOptions options;
        options.layout = layout;
        options.runningVersion = 0x100;
        options.fileVersion = 0x2B1;
        EmulatedRig rig(options);
        CHidDevice device(rig.platform);
        Connect(rig, device);
        HandUpgrade(rig, device);
        // An assertion inside HandUpgrade ends just that function, so the test has to stop here
        // itself and not reset a half-upgraded device.
        if (HasFatalFailure()) return;
        EXPECT_FALSE(rig.Attached()) << "away once the acknowledge was read";
        EXPECT_EQ(rig.firmware->Identity().version, 0x100) << "not booted yet";
        // One millisecond short of the time away and then the last one, so that both an early and
        // a late return would fail.
        rig.platform.AdvanceClock(DEFAULT_REBOOT_AWAY_MS - 1);
        EXPECT_FALSE(rig.Attached());
        rig.platform.AdvanceClock(1);
        ASSERT_TRUE(rig.Attached());
        BootInfo boot = rig.firmware->LastBoot();
        EXPECT_TRUE(boot.bootable) << DescribeBoot(boot);
        EXPECT_EQ(boot.version, 0x2B1);
        EXPECT_NE(boot.ssAddress, layout.ssAddress);
        // The device has come back as a new arrival, so a new object searches for it.
        CHidDevice again(rig.platform);
        Connect(rig, again);
        std::string number, build;
        ASSERT_EQ(GetDeviceVersion(again, number, build), RESULT_OK);
        EXPECT_EQ(number, "2B1");
        EXPECT_EQ(build, "B00002B1");
        EXPECT_FALSE(rig.firmware->InFastUpdateMode());
    }
}

TEST(EmulatorRig, ADeviceInRealTimeKeepsOnlyTheCountOfItsRequests) {
    for (EmulatedClock clock : {EmulatedClock::Virtual, EmulatedClock::RealTime}) {
        RigOptions options;
        options.clock = clock;
        EmulatedRig rig(options);
        CHidDevice device(rig.platform);
        // The search values are taken from the options, so they match the device this rig
        // attaches.
        device.m_VendorID = options.vendorId;
        device.m_ProductID = options.productId;
        device.m_UsagePage = options.usagePage;
        device.m_Usage = options.usage;
        ASSERT_TRUE(FindDevice(device, ""));
        for (int i = 0; i < 20; ++i) {
            std::string name;
            ASSERT_EQ(GetDeviceName(device, name), RESULT_OK);
        }
        EXPECT_EQ(rig.firmware->RequestCount(), 20u);
        // In real time the list of requests stays empty while the count goes on, so a test that
        // looks into Requests() needs the virtual clock.
        EXPECT_EQ(rig.firmware->Requests().size(), clock == EmulatedClock::Virtual ? 20u : 0u);
    }
}

}  // namespace
}  // namespace kestrove

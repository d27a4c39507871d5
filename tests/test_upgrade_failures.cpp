// SPDX-License-Identifier: MIT
// Every way an upgrade ends early: the lines it writes, whether exactly one leave request follows, the
// Upgrade button afterwards, and FormerVersion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulator/device_presets.h"
#include "emulator/function_responder.h"
#include "image/hex_load_result.h"
#include "protocol/report.h"
#include "tests/support/upgrade_session.h"

namespace kestrove {
namespace {

using Lines = std::vector<std::string>;
using Requests = std::vector<DeviceRequest>;

// The lines of a run that got through a stage, with the rig's default device and ShowDetails off.
Lines Connected() { return {"Connecting to device"}; }
// The stage builders from here to Rebooting() each start from the list of the stage before, so a
// text changed in one of them changes the expected log of the later stages too. That matches the
// run, whose log only grows.
Lines NameRead() {
    return {"Connecting to device", "Getting device name!", "Getting device name  - Successful!",
            "  > Product Name: Kestrove Remote"};
}
Lines VersionRead() {
    Lines l = NameRead();
    l.insert(l.end(), {"Getting device version", "Getting device version  - Successful!", "  > Version: 100 B0000100"});
    return l;
}
// battery is the displayed percentage, not the raw level the rig is given: the LowBattery104 case
// sets the raw level 104 and expects "41%" here (104 of 255 is 40.8). The default fits the rig's
// default level.
Lines InfoRead(const std::string& battery = "78%") {
    Lines l = VersionRead();
    // The spacing is part of the expected text, because whole lines are compared: two spaces
    // before the dash and one after the exclamation mark. The similar line in SsRead() has a
    // single space before its dash and none at the end.
    l.insert(l.end(), {"Getting other information", "Getting other information  - Successful! ",
                       "  > BD Address: 112233445566", "  > Battery: " + battery});
    return l;
}
// The text "Getting other information" comes a second time, now for the SS search. It is written
// only after the fast mode was accepted: FastModeRefused and FastModeTimeout still build on
// InfoRead().
Lines SsSearched() {
    Lines l = InfoRead();
    l.push_back("Getting other information");
    return l;
}
// The location checks and the first erases log nothing when they succeed, so refusals as far apart
// as a missing DS record and a failed second erase all follow this same list. Such cases need
// request counts to tell how far the run came.
Lines SsRead() {
    Lines l = SsSearched();
    l.push_back("Getting other information - Successful!");
    return l;
}
Lines Downloading() {
    Lines l = SsRead();
    l.push_back("Downloading data to device...");
    return l;
}
// This stage covers more than reading the DS back. Writing the new SS head and reading it back
// also happen under "Verifying data...", so a refused head write is expected after this list and
// not after Downloading().
Lines Verifying() {
    Lines l = Downloading();
    l.insert(l.end(), {"Downloading data to device - Successful!", "Verifying data..."});
    return l;
}
// Reached once the new DS and the new SS head both compared equal. Marking the new SS valid,
// reading that back and retiring the old SS all fail with the one line "Updating data - Fail!", so
// those cases tell themselves apart by their checks.
Lines Updating() {
    Lines l = Verifying();
    l.insert(l.end(), {"Verifying data - Successful!", "Updating data..."});
    return l;
}
Lines Rebooting() {
    Lines l = Updating();
    l.push_back("Updating data - Successful!");
    return l;
}
// l is taken by value, so the list a builder returns is extended and handed on without touching
// any shared list.
Lines Plus(Lines l, const Lines& more) {
    l.insert(l.end(), more.begin(), more.end());
    return l;
}

// Selectors of one request of the uncut run.
using Selector = std::function<unsigned(const Requests&)>;
// nth counts from 0 among the requests with this command: Nth(CMD_ERASE, 1) is the second erase
// before the transfer, and Nth(CMD_ERASE, 2) on TYPE1 is the erase that belongs to the commit. The
// lambdas capture by value, since the selector is called long after this function has returned.
Selector Nth(uint8_t command, size_t nth = 0) {
    return [=](const Requests& r) {
        return FindExchange(
            r, [=](const DeviceRequest& q) { return q.command == command; }, nth);
    };
}
// address is compared with the start address of the request, so it must be the first byte of a
// block as the run sends it; an address inside a block finds nothing. For TYPE0, WriteAt(0x0100)
// is the first block of the new SS head and WriteAt(0x0100, 1) the later write of its valid byte.
Selector WriteAt(uint32_t address, size_t nth = 0) {
    return [=](const Requests& r) {
        return FindExchange(
            r, [=](const DeviceRequest& q) { return q.command == CMD_WRITE_BLOCK && q.address == address; }, nth);
    };
}
// The same address is read at several stages, so nth decides which stage is hit. For TYPE0 and
// 0x0000, read 0 is the SS search, read 1 the start of reading the whole SS, and read 2 the check
// that the old SS was retired.
Selector ReadAt(uint32_t address, size_t nth = 0) {
    return [=](const Requests& r) {
        return FindExchange(
            r, [=](const DeviceRequest& q) { return q.command == CMD_READ_BLOCK && q.address == address; }, nth);
    };
}
// For requests whose number is fixed, counted from 1: the name query is 1, the version 2, the
// information 3. The request list is ignored, but the test still makes its uncut run because a
// selector is set.
Selector Exchange(unsigned k) {
    return [=](const Requests&) { return k; };
}

// Stands between the platform and the device: changes one data byte of the block written at one exchange
// (with a matching checksum, so the device stores a wrong byte and acknowledges it), or answers the reset
// with a refusal instead of rebooting.
class Interceptor : public Responder {
public:
    // corruptIndex picks the mode: 0 or more corrupts that payload byte of a block write, a
    // negative value refuses the reset. The firmware object is shared with the rig, so its memory
    // and request log stay visible to the test's checks.
    Interceptor(std::shared_ptr<DeviceFirmware> firmware, unsigned exchange, int corruptIndex)
        : firmware_(std::move(firmware)), exchange_(exchange), corruptIndex_(corruptIndex) {}
    void OnOutputReport(const uint8_t* data, size_t length, ReportChannel& channel) override {
        // The request in hand has not been passed to the firmware yet, so its number is the count
        // so far plus one. The length test guards the accesses below, which go up to byte 39.
        const bool here = firmware_->RequestCount() + 1 == exchange_ && length >= 40;
        if (here && corruptIndex_ < 0 && data[1] == CMD_RESET) {
            // Byte 2 is the status, the same position and value that Nak() puts into an answer.
            // The remaining bytes are zero by initialization.
            uint8_t answer[42] = {REPORT_ID_ANSWER, CMD_RESET, 0x00};
            channel.SendInputReport(answer, sizeof answer);
            // The firmware did not see this reset, so its count stands still and the next request
            // would have the same number. No request has number 0, so from here on everything is
            // passed through, the leave request included.
            exchange_ = 0;
            return;
        }
        // Whatever is not the chosen block write goes through unchanged. If the selected exchange
        // is some other command, nothing is corrupted and the case fails on its expected lines.
        if (!here || corruptIndex_ < 0 || data[1] != CMD_WRITE_BLOCK) {
            firmware_->OnOutputReport(data, length, channel);
            return;
        }
        std::vector<uint8_t> edited(data, data + length);
        // The payload begins at byte 6, after the length in byte 3 and two more header bytes. XOR
        // with a nonzero value changes the byte whatever it was, so the read-back is sure to
        // differ at this one place.
        edited[6 + corruptIndex_] ^= 0x5A;
        // The sum starts with the length byte and adds the payload; bytes 4 and 5 are not part of
        // it. A full block of 32 bytes fills 6 to 37, and the sum follows at 38 and 39, low byte
        // first. Without this step the device would reject the block and the run would end in the
        // transfer, before any comparison.
        unsigned sum = edited[3];
        for (unsigned i = 0; i < edited[3]; ++i) sum += edited[6 + i];
        edited[38] = static_cast<uint8_t>(sum);
        edited[39] = static_cast<uint8_t>(sum >> 8);
        firmware_->OnOutputReport(edited.data(), edited.size(), channel);
    }
    void OnPowerUp() override { firmware_->OnPowerUp(); }

private:
    std::shared_ptr<DeviceFirmware> firmware_;
    // Number of the request to act on, set to 0 once the reset has been refused.
    unsigned exchange_;
    int corruptIndex_;
};

// One row of the table: a device, the single thing that goes wrong, and what must be seen
// afterwards. The setters return *this so that a row reads as one expression; the row is copied
// into the vector before the temporary made by F() goes away. The defaults describe an ordinary
// failure after step 1.
struct FailureCase {
    std::string name;
    RigLayout layout;
    Lines lines;    // the whole log
    size_t leaves;  // leave requests the device receives
    // Applied before either session is built, so the uncut run and the run under test get the same
    // rig.
    std::function<void(RigOptions&)> options;
    // Applied to the run under test alone. A row that also sets where must not change the number
    // of requests before the chosen one here, because that number comes from a run without this
    // change.
    std::function<void(UpgradeSession&)> arrange;  // before the run
    Selector where;                                // a request of the uncut run, for the fault
    // Gets the number that where found. It is used only when the row neither corrupts a block nor
    // refuses the reset, since those go through the Interceptor instead.
    std::function<Fault(unsigned)> fault;
    int corruptIndex = -1;  // with where: corrupt this data byte of that block write
    bool refuseReset = false;
    bool buttonAfter = true;
    // The test stores "before" in FormerVersion ahead of the run. True expects the run to have
    // emptied it, false expects the stored text to be still there.
    bool formerEmptied = true;
    std::string status;                          // the status line afterwards, when it matters
    std::function<void(UpgradeSession&)> check;  // more to look at afterwards

    FailureCase& Options(std::function<void(RigOptions&)> f) {
        options = std::move(f);
        return *this;
    }
    FailureCase& Arrange(std::function<void(UpgradeSession&)> f) {
        arrange = std::move(f);
        return *this;
    }
    FailureCase& At(Selector w, std::function<Fault(unsigned)> f) {
        where = std::move(w);
        fault = std::move(f);
        return *this;
    }
    // index counts within the 32-byte payload, 0 to 31. The expected log line names the place in
    // the image, not in the device: for a write to 0x83C0, index 5 gives "3C5", because the image
    // holds that block at 0x3C0.
    FailureCase& Corrupt(Selector w, int index) {
        where = std::move(w);
        corruptIndex = index;
        return *this;
    }
    // corruptIndex stays at -1, which is what tells the Interceptor to refuse the reset instead of
    // changing a block.
    FailureCase& RefuseReset() {
        where = Nth(CMD_RESET);
        refuseReset = true;
        return *this;
    }
    // For runs that end in step 1, before FormerVersion is emptied.
    FailureCase& KeepsFormerVersion() {
        formerEmptied = false;
        return *this;
    }
    FailureCase& Status(std::string text) {
        status = std::move(text);
        return *this;
    }
    FailureCase& Check(std::function<void(UpgradeSession&)> f) {
        check = std::move(f);
        return *this;
    }
};

// name does three jobs: it is the test's name, part of the HEX file's path, and for some rows part
// of an expected line. It must therefore be unique and made of characters that GoogleTest accepts
// in a test name.
FailureCase F(std::string name, RigLayout layout, Lines lines, size_t leaves) {
    FailureCase c;
    c.name = std::move(name);
    c.layout = layout;
    c.lines = std::move(lines);
    c.leaves = leaves;
    return c;
}

// The runs share process-wide values such as FormerVersion, WorkerBusy and ShowDetails, so they
// are reset on both sides of every case; otherwise one case's ending would be the next one's
// starting point.
class UpgradeFailure : public testing::TestWithParam<FailureCase> {
protected:
    void SetUp() override { ResetProcessState(); }
    void TearDown() override { ResetProcessState(); }
};

// Patches the device's SS in memory.
void PatchSs(UpgradeSession& s, uint32_t offset, std::vector<uint8_t> bytes) {
    // offset counts from the start of the running SS, wherever the layout puts it: 0 is its valid
    // byte, 4 the type byte of its type-2 record.
    s.rig.firmware->WriteMemory(s.rig.options.layout.ssAddress + offset, bytes.data(), bytes.size());
}

// Replaces the HEX file with one built from the file image after edit.
void RewriteHex(UpgradeSession& s, const std::function<void(BuiltFirmware&)>& edit) {
    // The edit is made on a copy, so s.rig.file keeps describing the unedited firmware. Rendering
    // afterwards gives the records checksums that fit the edited bytes; the file loads, and the
    // run gets as far as the check the case is about.
    BuiltFirmware fw = s.rig.file;
    edit(fw);
    s.rig.hexText = RenderIntelHex(fw);
    // A failing ASSERT leaves only this helper. The case is marked as failed, but its run still
    // takes place with whatever file is there.
    ASSERT_TRUE(s.rig.WriteHex(s.window.path));
}

// Replaces the HEX file with one built from the file's recipe after edit.
void RebuildHex(UpgradeSession& s, const std::function<void(FirmwareRecipe&)>& edit) {
    // Unlike RewriteHex, this lays the whole firmware out again and stores it in s.rig.file, so
    // recorded offsets move along with the records.
    FirmwareRecipe recipe = s.rig.file.recipe;
    edit(recipe);
    s.rig.file = BuildFirmware(recipe);
    s.rig.hexText = RenderIntelHex(s.rig.file);
    ASSERT_TRUE(s.rig.WriteHex(s.window.path));
}

// A file whose head has a spacer record of n payload bytes before its type-2 record, or before its end.
std::function<void(UpgradeSession&)> SpacerBeforeSections(uint32_t n) {
    // The spacer goes in at offset 4 and takes n + 3 bytes, its three header bytes included. With
    // n = 37 the type-2 record starts at 4 + 40 = 0x2C, its 11 bytes and the 9 of the 0x40 record
    // follow, and the chain ends at 0x40, the first offset outside the new SS head. With 36 it
    // ends at 0x3F, which upgrades.
    return [n](UpgradeSession& s) { RebuildHex(s, [n](FirmwareRecipe& r) { r.spacerBeforeSections = n; }); };
}
// Here the spacer follows the type-2 and 0x40 records, which keep their places; only the end of
// the chain moves. With n = 37 it comes to 4 + 11 + 9 + 40 = 0x40.
std::function<void(UpgradeSession&)> SpacerBeforeEnd(uint32_t n) {
    return [n](UpgradeSession& s) { RebuildHex(s, [n](FirmwareRecipe& r) { r.spacerBeforeEnd = n; }); };
}

size_t CountCommand(const Requests& requests, uint8_t command) {
    return static_cast<size_t>(
        std::count_if(requests.begin(), requests.end(), [=](const DeviceRequest& r) { return r.command == command; }));
}

// A case with a selector runs twice. The first run is left uncut and yields the number of the
// request to disturb; the second, on a fresh session with the same options, sends the same
// requests up to that number and meets the fault there. This way a row can name a request by
// command and address, without a count that shifts with layout or file size.
TEST_P(UpgradeFailure, EndsWithItsLinesOneLeaveRequestAtMostAndTheButtonBack) {
    const FailureCase& c = GetParam();
    RigOptions options;
    options.layout = c.layout;
    if (c.options) c.options(options);
    // CutShortLine(), JoinedCutLine() and the HexChecksumWrong row build this same path to predict
    // the line that quotes it, so the prefix must be the same there.
    const std::string path = UpgradeTempPath("fail_" + c.name);

    unsigned exchange = 0;
    // The planning session lives in this block only, so it is gone before the session under test
    // is created on the same path.
    if (c.where) {
        UpgradeSession plan(options, path);
        plan.Run();
        exchange = c.where(plan.Requests());
        // 0 is no request's number. Without this check a selector that matches nothing would leave
        // the run undisturbed, and the failure would show up far from its cause.
        ASSERT_GT(exchange, 0u);
        // A planning run that completes leaves UpgradeJustCompleted at 1, which would spoil the
        // check for 0 below.
        ResetProcessState();
    }

    UpgradeSession s(options, path);
    if (c.corruptIndex >= 0 || c.refuseReset) {
        // The same device, reached through the interceptor.
        s.rig.platform.Detach(s.rig.device);
        // The Interceptor wraps the rig's own firmware object, and the new device carries the ids
        // from the options, so the run finds it as it would have found the first one. s.rig.device
        // still refers to the detached device.
        auto interceptor = std::make_shared<Interceptor>(s.rig.firmware, exchange, c.corruptIndex);
        s.rig.platform.Attach(
            MakeCommandDevice(options.vendorId, options.productId, options.usagePage, options.usage, interceptor));
    } else if (c.fault) {
        s.rig.firmware->ScheduleFault(c.fault(exchange));
    }
    if (c.arrange) c.arrange(s);
    // A text no run produces, so that "emptied" and "left alone" can be told apart afterwards.
    SetFormerVersion("before");
    s.Run();

    // The whole log is compared, so an extra line after the refusal fails the case just as a
    // missing one does.
    EXPECT_EQ(s.window.Texts(), c.lines);
    // Lines() keeps the time in front of each text; its third character must be the colon after
    // the hours.
    for (const std::string& line : s.window.Lines()) EXPECT_EQ(line.compare(2, 1, ":"), 0) << "no time: " << line;
    EXPECT_EQ(s.LeaveCount(), c.leaves);
    if (c.leaves == 1) {
        // Being sent once is not enough: a request after the leave request would mean that the run
        // went on talking to a device it had already released.
        EXPECT_TRUE(s.LastRequestIsLeave());
    }
    EXPECT_EQ(s.window.upgradeEnabled, c.buttonAfter);
    EXPECT_EQ(GetFormerVersion(), c.formerEmptied ? "" : "before");
    // A claim left behind would make the next worker give up at once, as the busy-worker test in
    // UpgradeEnd shows.
    EXPECT_EQ(WorkerBusy.load(), 0);
    EXPECT_EQ(UpgradeJustCompleted.load(), 0);
    // The window's timer belongs to the successful end, so after a failure it must not be running.
    EXPECT_FALSE(s.window.timerRunning);
    if (!c.status.empty()) {
        EXPECT_EQ(s.window.statusText, c.status);
    }
    if (c.check) c.check(s);
}

// From an SS at 0x0000 the new SS goes to 0x0100 and the new DS to the image's 0x3C0 plus half the
// reported memory: 0x83C0 on 0x10000, ending at 0xFEFF, and 0x403C0 on 0x80000.
const RigLayout TYPE0 = RigLayout::Type0Ss0000();
// The way back: the new SS goes to 0x0000 and the new DS to 0x3C0 without any shift, which is why
// this layout still fits where TYPE0 does not.
const RigLayout TYPE0_SS0100 = RigLayout::Type0Ss0100();
const RigLayout TYPE1 = RigLayout::Type1Ss0000(0x3000);
// The new SS goes to 0x0000 and the new DS to 0x3000, ending at 0x8FFF. As the new SS then lies
// ahead of the running one, marking it valid is the step that switches the firmware.
const RigLayout TYPE1_SS1000 = RigLayout::Type1Ss1000(0x3000);
const RigLayout TYPE1_SS0100{NVM_TYPE_FLASH, 0x10000, 0x0100, 0x3000};

Fault Lose(unsigned k) { return Fault::LoseAnswer(k); }
// The request itself is dropped, so the device does nothing. ResetTimeout depends on that: a
// device that took the reset and vanished counts as rebooted, and the run would complete.
Fault LoseRequest(unsigned k) { return Fault::LoseRequest(k); }
Fault Nak(unsigned k) { return Fault::SetAnswerByte(k, 2, 0x00); }
// Changes the status in the answer to a value other than the one Nak() uses; the run reports it as
// a checksum error during the transfer.
Fault WriteRefused(unsigned k) { return Fault::SetAnswerByte(k, 2, 0x02); }
Fault BadChecksum(unsigned k) { return Fault::CorruptAnswer(k); }

std::function<void(UpgradeSession&)> RunningDsAt(uint32_t location) {
    return [location](UpgradeSession& s) { SetRunningDsLocation(s, location); };
}

// Nothing was written to the device's memory and nothing erased.
void NothingWritten(UpgradeSession& s) {
    EXPECT_EQ(CountCommand(s.Requests(), CMD_WRITE_BLOCK), 0u);
    EXPECT_EQ(CountCommand(s.Requests(), CMD_ERASE), 0u);
}

// The line after "Reading hex file failed!" for the rig's default file cut before its end-of-file record.
std::string CutShortLine(const std::string& caseName) {
    // A default rig supplies the same file as a TYPE0 case without options, so the line number
    // follows the generated file instead of being written down here.
    EmulatedRig rig;
    // Each record ends in one '\n', so the count of them is the number of lines; one less because
    // the case removes the last record.
    const size_t lines = static_cast<size_t>(std::count(rig.hexText.begin(), rig.hexText.end(), '\n')) - 1;
    return UpgradeTempPath("fail_" + caseName) + ": line " + std::to_string(lines) + ": " + HEX_CUT_SHORT_REASON;
}

// The same line for the default file followed by the first half of itself.
std::string JoinedCutLine(const std::string& caseName) {
    EmulatedRig rig;
    const std::string& whole = rig.hexText;
    // The cut falls just after the first line end at or past the middle, so the second part
    // consists of whole records. The HexJoinedSecondCut row cuts its file with the same
    // expression, and the two must stay alike or the line numbers part.
    const std::string joined = whole + whole.substr(0, whole.find('\n', whole.size() / 2) + 1);
    const size_t lines = static_cast<size_t>(std::count(joined.begin(), joined.end(), '\n'));
    return UpgradeTempPath("fail_" + caseName) + ": line " + std::to_string(lines) + ": " + HEX_CUT_AFTER_END_REASON;
}

std::vector<FailureCase> Cases() {
    const std::string doesNotFit = "The new firmware does not fit in the device's memory!";
    const std::string overwrites = "The new firmware would overwrite the running firmware!";
    // The escaped bytes keep the expected text independent of the encoding the source is read in.
    // A hex escape takes in all hex digits that follow it, and the R after the last one ends it.
    const std::string readFailed = "Error\xEF\xBC\x81Reading hex file failed!";
    const std::string headRunsPast = "The *.hex file's header runs past its first 64 bytes!";
    return {
        // Step 1: no FinishUpgrade; the button comes back whatever the connection; FormerVersion stays.
        F("NoDevice", TYPE0, Connected(), 0)
            .Options([](RigOptions& o) { o.attach = false; })
            .KeepsFormerVersion()
            .Status("Step 1 of 6: Connecting to device"),
        F("TwoDevices", TYPE0, Connected(), 0)
            .Arrange([](UpgradeSession& s) {
                auto other = std::make_shared<DeviceFirmware>(NVM_TYPE_BYTE, 0x10000);
                s.rig.platform.Attach(MakeCommandDevice(0x0A5C, 0x4502, 1, 3, other));
                // A leftover arrival would be handled after the run by a connection check, which
                // switches the button off when two devices are present, while this row expects it
                // on.
                s.rig.platform.TakeBroadcasts();  // both were there before the window came up
            })
            .KeepsFormerVersion()
            .Status("Step 1 of 6: Connecting to device")
            .Check([](UpgradeSession& s) {
                // With two devices there is no telling which one is meant, so neither may be sent
                // anything.
                EXPECT_EQ(s.Requests().size(), 0u);
                EXPECT_EQ(s.window.progressPos, 1000u);
            }),
        // Step 2, the device's answers.
        F("NameFails", TYPE0, Plus(Connected(), {"Getting device name!", "Getting device name  - Failed!"}), 0)
            .At(Exchange(1), Lose),
        F("VersionFails", TYPE0, Plus(NameRead(), {"Getting device version", "Getting device version  - Failed!"}), 0)
            .At(Exchange(2), Lose),
        F("InfoFails", TYPE0,
          Plus(VersionRead(), {"Getting other information", "Getting other information - Failed! "}), 0)
            .At(Exchange(3), Lose),
        F("NvmSizeClass0", TYPE0, Plus(InfoRead(), {"Get NVM size fail!"}), 0).Arrange([](UpgradeSession& s) {
            // 0 and 4 lie on either side of the classes that other cases use, from 1 (0x8000
            // bytes) to 3 (0x80000 bytes).
            s.rig.firmware->SetSizeClass(0);
        }),
        F("NvmSizeClass4", TYPE0, Plus(InfoRead(), {"Get NVM size fail!"}), 0)
            .Arrange([](UpgradeSession& s) { s.rig.firmware->SetSizeClass(4); })
            .Check([](UpgradeSession& s) { EXPECT_EQ(s.Requests().size(), 3u); }),
        F("LowBattery104", TYPE0, Plus(InfoRead("41%"), {"Upgrading has been canceled for low battery! "}), 0)
            .Options([](RigOptions& o) { o.battery = 104; }),
        // Step 2, the file.
        F("HexMissing", TYPE0,
          Plus(InfoRead(), {readFailed, UpgradeTempPath("missing") + ": cannot read: No such file or directory"}), 0)
            .Arrange([](UpgradeSession& s) { s.window.path = UpgradeTempPath("missing"); }),
        // A file cut short: refused before the fast update mode, the device untouched.
        F("HexCutShort", TYPE0, Plus(InfoRead(), {readFailed, CutShortLine("HexCutShort")}), 0)
            .Arrange([](UpgradeSession& s) {
                const std::string& text = s.rig.hexText;
                // Every record begins with a colon, so the last one marks the start of the
                // end-of-file record. The line end before it stays, and what remains is made of
                // complete, correct records.
                s.rig.hexText = text.substr(0, text.rfind(':'));  // all but the end-of-file record
                ASSERT_TRUE(s.rig.WriteHex(s.window.path));
            })
            .Check([](UpgradeSession& s) {
                EXPECT_EQ(s.Requests().size(), 3u) << "name, version and information only";
                EXPECT_TRUE(s.rig.Boots(0x100)) << DescribeBoot(s.rig.Boot());
            }),
        // Two files joined, the second cut: the end-of-file record in the middle does not make it whole.
        F("HexJoinedSecondCut", TYPE0, Plus(InfoRead(), {readFailed, JoinedCutLine("HexJoinedSecondCut")}), 0)
            .Arrange([](UpgradeSession& s) {
                const std::string whole = s.rig.hexText;
                s.rig.hexText = whole + whole.substr(0, whole.find('\n', whole.size() / 2) + 1);
                ASSERT_TRUE(s.rig.WriteHex(s.window.path));
            })
            .Check([](UpgradeSession& s) {
                EXPECT_EQ(s.Requests().size(), 3u) << "name, version and information only";
                EXPECT_TRUE(s.rig.Boots(0x100)) << DescribeBoot(s.rig.Boot());
            }),
        F("HexChecksumWrong", TYPE0,
          Plus(InfoRead(), {readFailed, UpgradeTempPath("fail_HexChecksumWrong") +
                                            ": line 2: checksum is 0x10, the record needs 0x1F"}),
          0)
            .Arrange([](UpgradeSession& s) {
                std::string text = s.rig.hexText;
                const size_t last = text.find('\n', text.find('\n') + 1) - 1;  // checksum digit of the second record
                text[last] = text[last] == '0' ? '1' : '0';
                s.rig.hexText = text;
                ASSERT_TRUE(s.rig.WriteHex(s.window.path));
            }),
        F("UnknownDsLocation", TYPE0, Plus(InfoRead(), {"Error:Unknown NVM type of hex file\xEF\xBC\x81"}), 0)
            .Arrange([](UpgradeSession& s) {
                FirmwareRecipe recipe = s.rig.file.recipe;
                // The image is built consistently around this location, so the location itself is
                // all there is to refuse.
                recipe.dsLocation = 0x1000;
                s.rig.hexText = RenderIntelHex(BuildFirmware(recipe));
                ASSERT_TRUE(s.rig.WriteHex(s.window.path));
            }),
        F("NoSectionRecord", TYPE0, Plus(InfoRead(), {"Error: Get section information failed!"}), 0)
            .Arrange([](UpgradeSession& s) { RewriteHex(s, [](BuiltFirmware& fw) { fw.image[4] = 0x03; }); }),
        F("IdentityDiffers", TYPE0, Plus(InfoRead(), {"The *.hex file is not suitable for this deivce(01)!"}), 0)
            .Options([](RigOptions& o) { o.fileIdentity = 0x4321; }),
        F("NoMarkerDeviceId1", TYPE0, Plus(InfoRead(), {"The *.hex file is not suitable for this deivce(01)!"}), 0)
            .Options([](RigOptions& o) {
                // A file without a marker counts as ID 0. Device ID 0 upgrades with it
                // (NoMarkerDeviceId0 in UpgradeChecks), so 1 is the nearest ID that must be
                // refused.
                o.fileMarker = false;
                o.deviceId = 1;
            }),
        // The two image-record exits send the leave request although the fast mode was never entered.
        F("UnknownHex", TYPE0, Plus(InfoRead(), {"Unknown Hex!"}), 1)
            .Arrange([](UpgradeSession& s) {
                RewriteHex(s, [](BuiltFirmware& fw) { fw.image[fw.dsFieldOffset + 5] = 0x10; });  // VS 0x10C0
            })
            .Check([](UpgradeSession& s) { EXPECT_EQ(CountCommand(s.Requests(), CMD_CONTROL), 1u); }),
        F("NoRoomType0", TYPE0, Plus(InfoRead(), {"No enough NVM size!"}), 0)
            .Options([](RigOptions& o) { o.fileDsLength = 0x4000 - 0x3C0 + 1; })  // end address 0x4000
            .Arrange([](UpgradeSession& s) { s.rig.firmware->SetSizeClass(1); }),
        F("NoRoomType1", TYPE1, Plus(InfoRead(), {"No enough NVM size!"}), 0).Arrange([](UpgradeSession& s) {
            // Both changes are needed. An end address of 0x9000 still upgrades on a device
            // reporting class 1, and 0x9001 still upgrades on one reporting 0x10000.
            s.rig.firmware->SetSizeClass(1);
            RewriteHex(s, [](BuiltFirmware& fw) { fw.endAddress = 0x9001; });
        }),
        // Update-mode set-up.
        F("SetBufferFailed", TYPE0, Plus(InfoRead(), {"Set Buffer Failed"}), 0).Arrange([](UpgradeSession& s) {
            // The call fails on the host's side, before the request for the fast mode, so this row
            // expects no leave request, unlike the two after it.
            InterfaceFaults faults;
            faults.setNumInputBuffers = true;
            s.rig.platform.SetFaults(s.rig.device, 1, faults);
        }),
        F("FastModeRefused", TYPE0, InfoRead(), 1).At(Nth(CMD_CONTROL), Nak),
        F("FastModeTimeout", TYPE0, Plus(InfoRead(), {"Error - Timeout!"}), 1).At(Nth(CMD_CONTROL), Lose),
        F("SsSearchChecksum", TYPE0_SS0100, Plus(SsSearched(), {"Error - Checksum Error!"}), 1)
            .At(ReadAt(0x0100), BadChecksum),
        F("NoValidSs", TYPE0, Plus(SsSearched(), {"Can not find valid SS"}), 1)
            .Arrange([](UpgradeSession& s) { PatchSs(s, 0, {0x00}); })
            .Check([](UpgradeSession& s) { EXPECT_EQ(CountCommand(s.Requests(), CMD_READ_BLOCK), 3u); }),
        F("SsReadFails", TYPE0, Plus(SsSearched(), {"Getting other information - Fail!"}), 1)
            .At(ReadAt(0x0000, 1), Lose),
        F("SsReadChecksum", TYPE0, Plus(SsSearched(), {"Getting other information - Fail!"}), 1)
            .At(ReadAt(0x00E0), BadChecksum),
        F("NoDsRecordInSs", TYPE0, Plus(SsRead(), {"Get DV location failed!"}), 1).Arrange([](UpgradeSession& s) {
            // Offset 4 holds the type of the type-2 record. A zero there reads as the end of the
            // chain, so the SS stays valid but has no DS location to offer.
            PatchSs(s, 4, {0x00});
        }),
        F("UnknownDeviceNvmType", TYPE0, Plus(SsRead(), {"Unknown NVM type!"}), 1).Arrange([](UpgradeSession& s) {
            // The type-2 record starts at 4 with three header bytes, the DS location fills 7 to
            // 10, and this second value 11 to 14, low byte first. The device then holds 0x1000,
            // which stands for neither type.
            PatchSs(s, 11, {0x00, 0x10, 0x00, 0x00});
        }),
        F("NvmTypesDiffer", TYPE1, Plus(SsRead(), {"The *.hex file is not suitable for the device's NVM type!"}), 1)
            .Arrange([](UpgradeSession& s) {
                // Gives the type 1 device the value 0x01C0, which is recognized, so the run gets
                // past the unknown-type check and stops at the comparison with the file.
                PatchSs(s, 11, {0xC0, 0x01, 0x00, 0x00});
            }),
        F("NoBdRecord", TYPE0, Plus(SsRead(), {"Set bluetooth address failed!"}), 1).Arrange([](UpgradeSession& s) {
            // Only the type byte changes. The record's length is untouched, so the walk along the
            // chain goes on to the end and finds no 0x40 record.
            RewriteHex(s, [](BuiltFirmware& fw) { fw.image[fw.bdRecordOffset] = 0x41; });
        }),
        F("BdRecordAtC0", TYPE0, Plus(SsRead(), {"Set bluetooth address failed!"}), 1).Arrange([](UpgradeSession& s) {
            // 01 BD 00 <0xBD bytes>, then at 0xC0 the type-2 and the 0x40 record, then the end.
            RewriteHex(s, [](BuiltFirmware& fw) {
                // One filler record up to 0xC0, then 11 bytes of type-2 record, 9 bytes of 0x40
                // record and the zero that ends the chain: 0xD5 bytes. The filler's length 0xBD
                // plus its three header bytes gives exactly 0xC0. The expected line shows that the
                // address record is looked for before the 64-byte limit is checked.
                std::vector<uint8_t> head(0xC0 + 11 + 9 + 1, 0x00);
                head[0] = 0x01;
                head[1] = 0xBD;
                std::copy(fw.image.begin() + 4, fw.image.begin() + 4 + 11 + 9, head.begin() + 0xC0);
                std::copy(head.begin(), head.end(), fw.image.begin());
                fw.headLength = static_cast<uint32_t>(head.size());
            });
        }),
        // Only image bytes 0x00..0x3F become the new SS: its records and the end of its chain must lie
        // inside them. Refused before anything is erased or written.
        F("HeadSectionsRecordPast40", TYPE0, Plus(SsRead(), {headRunsPast}), 1)
            .Arrange(SpacerBeforeSections(60))  // type-2 record at 0x43
            .Check(NothingWritten),
        F("HeadSectionsRecordAcross40", TYPE1, Plus(SsRead(), {headRunsPast}), 1)
            .Arrange(SpacerBeforeSections(50))  // type-2 record at 0x39..0x43
            .Check(NothingWritten),
        F("HeadAddressRecordAcross40", TYPE1_SS1000, Plus(SsRead(), {headRunsPast}), 1)
            .Arrange(SpacerBeforeSections(40))  // 0x40 record at 0x3A..0x42
            .Check(NothingWritten),
        F("HeadEndAt40", TYPE0_SS0100, Plus(SsRead(), {headRunsPast}), 1)
            .Arrange(SpacerBeforeSections(37))  // end of the chain at 0x40
            .Check(NothingWritten),
        F("HeadEndAt40AfterTheAddress", TYPE1, Plus(SsRead(), {headRunsPast}), 1)
            .Arrange(SpacerBeforeEnd(37))
            .Check(NothingWritten),
        F("FirstEraseFails", TYPE1, Plus(SsRead(), {"Erase flash - Fail!"}), 1)
            .At(Nth(CMD_ERASE), Nak)
            .Check([](UpgradeSession& s) { EXPECT_EQ(CountCommand(s.Requests(), CMD_ERASE), 1u); }),
        F("SecondEraseFails", TYPE1, Plus(SsRead(), {"Erase flash - Fail!"}), 1).At(Nth(CMD_ERASE, 1), Lose),
        // Where the new firmware would go: refused before anything is erased or written.
        F("Type0Size80000Wraps", TYPE0, Plus(SsRead(), {doesNotFit}), 1)
            .Arrange([](UpgradeSession& s) { s.rig.firmware->SetSizeClass(3); })
            .Check(NothingWritten),
        F("Type1Ss1000Ds2000", RigLayout::Type1Ss1000(0x2000), Plus(SsRead(), {overwrites}), 1).Check(NothingWritten),
        F("Type0Ss1000", RigLayout{NVM_TYPE_BYTE, 0x10000, 0x1000, 0x3C0}, Plus(SsRead(), {overwrites}), 1)
            .Check(NothingWritten),
        // Type 1 with its SS at 0x0100: the first erase (the SS area at 0x0000) would take it.
        F("Type1Ss0100", TYPE1_SS0100, Plus(SsRead(), {overwrites}), 1).Check([](UpgradeSession& s) {
            NothingWritten(s);
            EXPECT_TRUE(s.rig.Boots(0x100)) << DescribeBoot(s.rig.Boot());
        }),
        // The running DS at the first and the last byte of each range written or erased before the commit
        // (the bytes just outside upgrade: UpgradeChecks).
        F("RunningDsAtNewDsFirstByte", TYPE0, Plus(SsRead(), {overwrites}), 1)
            .Arrange(RunningDsAt(0x83C0))
            .Check(NothingWritten),
        F("RunningDsAtNewDsLastByte", TYPE0, Plus(SsRead(), {overwrites}), 1)
            .Arrange(RunningDsAt(0xFEFF))
            .Check(NothingWritten),
        F("Size8000RunningDsAtNewDsFirstByte", RigLayout::Type0Ss0100(0x8000), Plus(SsRead(), {overwrites}), 1)
            .Arrange(RunningDsAt(0x03C0))
            .Check(NothingWritten),
        F("Size8000RunningDsAtNewDsLastByte", RigLayout::Type0Ss0100(0x8000), Plus(SsRead(), {overwrites}), 1)
            .Arrange(RunningDsAt(0x3EFF))
            .Check(NothingWritten),
        F("RunningDsAtFlashNewDsFirstByte", TYPE1_SS1000, Plus(SsRead(), {overwrites}), 1)
            .Arrange(RunningDsAt(0x3000))
            .Check(NothingWritten),
        F("RunningDsAtFlashNewDsLastByte", TYPE1_SS1000, Plus(SsRead(), {overwrites}), 1)
            .Arrange(RunningDsAt(0x8FFF))
            .Check(NothingWritten),
        F("RunningDsAtErasedSsAreaFirstByte", TYPE1, Plus(SsRead(), {overwrites}), 1)
            .Arrange(RunningDsAt(0x1000))
            .Check(NothingWritten),
        F("RunningDsAtErasedSsAreaLastByte", TYPE1, Plus(SsRead(), {overwrites}), 1)
            .Arrange(RunningDsAt(0x1FFF))
            .Check(NothingWritten),
        F("RunningDsAtErasedDsAreaLastByte", TYPE1, Plus(SsRead(), {overwrites}), 1)  // past the new DS
            .Arrange(RunningDsAt(0xFFFF))
            .Check(NothingWritten),
        F("RunningDsAtErasedLowSsAreaFirstByte", TYPE1_SS1000, Plus(SsRead(), {overwrites}), 1)
            .Arrange(RunningDsAt(0x0000))
            .Check(NothingWritten),
        // Transfer and verification.
        F("DsWriteRefused", TYPE0, Plus(Downloading(), {"Error - Checksum Error!"}), 1)
            .At(WriteAt(0x83C0), WriteRefused),
        F("DsWriteTimeout", TYPE1, Plus(Downloading(), {"Error - Timeout!"}), 1).At(WriteAt(0xEFE0), Lose),
        F("DsReadTimeout", TYPE0, Plus(Verifying(), {"Error - Timeout!"}), 1).At(ReadAt(0x83C0), Lose),
        F("DsReadChecksum", TYPE1, Plus(Verifying(), {"Error - Checksum Error!"}), 1).At(ReadAt(0x9400), BadChecksum),
        F("DsDiffersAt3C5", TYPE0, Plus(Verifying(), {"Verify fail at: 3C5"}), 1)
            .Corrupt(WriteAt(0x83C0), 5)
            .Check([](UpgradeSession& s) {
                // One read finds the SS at the first place searched, eight reads of 32 bytes fetch
                // its 0x100 bytes, and one read of the new DS shows the difference.
                EXPECT_EQ(CountCommand(s.Requests(), CMD_READ_BLOCK), 1u + 8u + 1u);  // no read after the first
            }),
        F("DsDiffersAt8FFF", TYPE1, Plus(Verifying(), {"Verify fail at: 8FFF"}), 1).Corrupt(WriteAt(0xEFE0), 31),
        // The first and the last byte of a block.
        F("DsDiffersAt3C0", TYPE0, Plus(Verifying(), {"Verify fail at: 3C0"}), 1).Corrupt(WriteAt(0x83C0), 0),
        F("DsDiffersAt3DF", TYPE0, Plus(Verifying(), {"Verify fail at: 3DF"}), 1).Corrupt(WriteAt(0x83C0), 31),
        F("DsDiffersAt8FE0", TYPE1, Plus(Verifying(), {"Verify fail at: 8FE0"}), 1).Corrupt(WriteAt(0xEFE0), 0),
        F("SsHeadWriteRefused", TYPE0, Plus(Verifying(), {"Error - Checksum Error!"}), 1)
            .At(WriteAt(0x0100), WriteRefused),
        F("SecondSsHeadWriteTimeout", TYPE1, Plus(Verifying(), {"Error - Timeout!"}), 1).At(WriteAt(0x1020), Lose),
        F("SsHeadReadTimeout", TYPE0, Plus(Verifying(), {"Error - Timeout!"}), 1).At(ReadAt(0x0120), LoseRequest),
        F("SsHeadDiffersAt05", TYPE0, Plus(Verifying(), {"Verify fail at: 05"}), 1).Corrupt(WriteAt(0x0100), 5),
        F("SsHeadDiffersAt23", TYPE1, Plus(Verifying(), {"Verify fail at: 23"}), 1).Corrupt(WriteAt(0x1020), 3),
        F("SsHeadDiffersAt00", TYPE0, Plus(Verifying(), {"Verify fail at: 00"}), 1).Corrupt(WriteAt(0x0100), 0),
        F("SsHeadDiffersAt3F", TYPE1, Plus(Verifying(), {"Verify fail at: 3F"}), 1).Corrupt(WriteAt(0x1020), 31),
        // Commit: the old SS is retired only after the new one was marked valid.
        F("Type0CommitByteRefused", TYPE0, Plus(Updating(), {"Updating data - Fail!"}), 1)
            .At(WriteAt(0x0100, 1), WriteRefused)
            .Check([](UpgradeSession& s) {
                for (const DeviceRequest& r : s.Requests())
                    EXPECT_FALSE(r.command == CMD_WRITE_BLOCK && r.address == 0x0000) << "old SS written";
                // While the SS at 0x0000 is valid it decides the boot, even with a valid one at
                // 0x0100 (see Type0RetireIgnored). The old version must therefore start whether or
                // not the new valid byte was stored.
                EXPECT_TRUE(s.rig.Boots(0x100));
            }),
        F("Type0RetireLost", TYPE0, Plus(Updating(), {"Updating data - Fail!"}), 1).At(WriteAt(0x0000), LoseRequest),
        // New SS ahead of the running one: the valid byte alone, read back before the old SS is retired.
        F("Type1CommitByteTimeout", TYPE1_SS1000, Plus(Updating(), {"Updating data - Fail!"}), 1)
            .At(WriteAt(0x0000, 1), Lose)
            .Check([](UpgradeSession& s) { EXPECT_EQ(CountCommand(s.Requests(), CMD_ERASE), 2u); }),
        F("Type1CommitReadBackTimeout", TYPE1_SS1000, Plus(Updating(), {"Updating data - Fail!"}), 1)
            .At(ReadAt(0x0000, 2), LoseRequest)
            .Check([](UpgradeSession& s) { EXPECT_EQ(CountCommand(s.Requests(), CMD_ERASE), 2u); }),
        F("Type1CommitByteIgnored", TYPE1_SS1000, Plus(Updating(), {"Updating data - Fail!"}), 1)
            .Options([](RigOptions& o) { o.wholeBlocksOnly = true; })
            .Check([](UpgradeSession& s) {
                // Two erases prepare the new areas; a third would be the old SS. The device
                // acknowledges the single valid byte without storing it, so only the read-back
                // keeps the run from retiring the one SS that still boots.
                EXPECT_EQ(CountCommand(s.Requests(), CMD_ERASE), 2u) << "the old SS was retired";
                EXPECT_TRUE(s.rig.Boots(0x100)) << DescribeBoot(s.rig.Boot());
            }),
        F("Type0CommitReadBackChecksum", TYPE0_SS0100, Plus(Updating(), {"Updating data - Fail!"}), 1)
            .At(ReadAt(0x0000, 2), BadChecksum)
            .Check([](UpgradeSession& s) {
                // On this layout the old SS is at 0x0100, and retiring it is a write to that
                // address, so no such write may follow a read-back that could not be trusted.
                for (const DeviceRequest& r : s.Requests())
                    EXPECT_FALSE(r.command == CMD_WRITE_BLOCK && r.address == 0x0100) << "old SS retired";
            }),
        // New SS behind the running one: a type 0 retire is one byte, read back.
        F("Type0RetireIgnored", TYPE0, Plus(Updating(), {"Updating data - Fail!"}), 1)
            .Options([](RigOptions& o) { o.wholeBlocksOnly = true; })
            .Check([](UpgradeSession& s) { EXPECT_TRUE(s.rig.Boots(0x100)) << DescribeBoot(s.rig.Boot()); }),
        F("Type0RetireReadBackTimeout", TYPE0, Plus(Updating(), {"Updating data - Fail!"}), 1)
            .At(ReadAt(0x0000, 2), Lose),
        F("Type1CommitEraseFails", TYPE1, Plus(Updating(), {"Updating data - Fail!"}), 1).At(Nth(CMD_ERASE, 2), Nak),
        // Reboot.
        F("ResetNotAcknowledged", TYPE0, Plus(Rebooting(), {"Error - Reset Failed!"}), 1)
            .RefuseReset()
            .Status("Step 6 of 6: Rebooting Device..."),
        F("ResetTimeout", TYPE1, Plus(Rebooting(), {"Error - Timeout!"}), 1)
            .At(Nth(CMD_RESET), LoseRequest)
            .Status("Step 6 of 6: Rebooting Device..."),
    };
}

// With ShowDetails on, the refusals show what they compared.
TEST(UpgradeFailureDetails, RefusalsShowWhatTheyCompared) {
    struct Case {
        const char* name;
        std::function<void(RigOptions&)> options;
        std::function<void(UpgradeSession&)> arrange;
        // The last lines of the log: the refusal, then the values it compared. In CoversRunningDs,
        // 0x7000 bytes placed at 0x3000 end at 0x9FFF and so cover the running DS at 0x9000.
        Lines tail;
    } cases[] = {
        {"NoMarker",
         [](RigOptions& o) {
             o.fileMarker = false;
             o.deviceId = 1;
         },
         nullptr,
         {"The *.hex file is not suitable for this deivce(01)!", "File ID: 0x0, Device ID:0x1"}},
        {"Differs",
         [](RigOptions& o) { o.fileIdentity = 0xBEEF; },
         nullptr,
         {"The *.hex file is not suitable for this deivce(01)!", "File ID: 0xBEEF, Device ID:0x1234"}},
        {"Wraps",
         nullptr,
         [](UpgradeSession& s) { s.rig.firmware->SetSizeClass(3); },
         {"The new firmware does not fit in the device's memory!", "New DS: 0x403C0-0x47EFF, NVM Size: 0x80000"}},
        {"CoversRunningDs",
         [](RigOptions& o) { o.layout = RigLayout::Type1Ss1000(0x2000); },
         nullptr,
         {"The new firmware would overwrite the running firmware!",
          "New DS: 0x3000-0x9FFF, DS location: 0x9000, SS: 0x1000"}},
        {"EraseTakesRunningSs",
         [](RigOptions& o) { o.layout = TYPE1_SS0100; },
         nullptr,
         {"The new firmware would overwrite the running firmware!",
          "Erase area 3: 0x0000-0x0FFF, DS location: 0x9000, SS: 0x0100"}},
    };
    for (const Case& c : cases) {
        ResetProcessState();
        RigOptions options;
        if (c.options) c.options(options);
        UpgradeSession s(options, UpgradeTempPath(std::string("details_") + c.name));
        if (c.arrange) c.arrange(s);
        // Set after the reset at the top of the loop, which would otherwise clear it again.
        ShowDetails = 1;
        s.Run();
        const Lines texts = s.window.Texts();
        // Stops the test before the subtraction below could step in front of the first line. Only
        // the tail is compared, because ShowDetails adds lines to the earlier stages as well.
        ASSERT_GE(texts.size(), c.tail.size()) << c.name;
        EXPECT_EQ(Lines(texts.end() - static_cast<long>(c.tail.size()), texts.end()), c.tail) << c.name;
    }
    // Turns ShowDetails off again for the tests that follow, since this test has no fixture to do
    // it.
    ResetProcessState();
}

// GoogleTest needs names that are unique within the suite and hold only letters, digits and
// underscores. Using the row's name lets one case be picked with a filter and keeps its name when
// rows are added.
INSTANTIATE_TEST_SUITE_P(Exits, UpgradeFailure, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kestrove

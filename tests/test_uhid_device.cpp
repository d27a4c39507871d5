// SPDX-License-Identifier: MIT
// kestrove-uhid without a kernel: the events it writes to /dev/uhid for what the kernel sends it, with
// time given by the test (nothing sleeps), its report descriptor as our own parser reads it, and the
// firmware it installs.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emulator/device_firmware.h"
#include "emulator/function_responder.h"
#include "hid/report_descriptor.h"
#include "tests/support/temp_dir.h"
#include "tools/kestrove-uhid/uhid_device.h"
#include "tools/kestrove-uhid/uhid_firmware.h"
#include "tools/kestrove-uhid/uhid_report_descriptor.h"

namespace kestrove::uhid {
namespace {

// Plays /dev/uhid: keeps every event the device writes; can refuse them.
class RecordingWriter : public EventWriter {
public:
    // A refused event is not kept, so events holds just what was accepted. Each is copied to its
    // own heap block, so a reference into one stays valid while the vector grows, until Clear.
    bool WriteEvent(const Event& event) override {
        if (refuse) return false;
        events.push_back(std::make_unique<Event>(event));
        return true;
    }
    std::vector<uint32_t> Types() const {
        std::vector<uint32_t> types;
        for (const auto& e : events) types.push_back(e->type);
        return types;
    }
    // The data of the INPUT2 events, in order.
    std::vector<std::vector<uint8_t>> Inputs() const {
        // Copies only the size bytes the device declared, not the whole data array, so comparing
        // with an expected report also checks its length.
        std::vector<std::vector<uint8_t>> inputs;
        for (const auto& e : events)
            if (e->type == EVENT_INPUT2) inputs.emplace_back(e->u.input2.data, e->u.input2.data + e->u.input2.size);
        return inputs;
    }
    // The INPUT2 events of the command collection (answers), in order.
    std::vector<std::vector<uint8_t>> Answers() const {
        // Typed keys travel as INPUT2 events too; the report ID in byte 0 tells the answers from
        // them. Tests that have keys running compare Answers() instead of Inputs().
        std::vector<std::vector<uint8_t>> answers;
        for (auto& input : Inputs())
            if (!input.empty() && input[0] == COMMAND_INPUT_REPORT_ID) answers.push_back(input);
        return answers;
    }
    void Clear() { events.clear(); }

    std::vector<std::unique_ptr<Event>> events;
    bool refuse = false;
};

// The event starts out zeroed, so payload fields that a test does not set read as zero.
Event KernelEvent(uint32_t type) {
    Event e{};
    e.type = type;
    return e;
}

// Builds the event by which the kernel passes on a report a host wrote. The data has to fit the
// event's data array; the reports used here have at most 42 bytes.
Event OutputEvent(const std::vector<uint8_t>& data, uint8_t reportType = REPORT_TYPE_OUTPUT) {
    Event e = KernelEvent(EVENT_OUTPUT);
    std::memcpy(e.u.output.data, data.data(), data.size());
    e.u.output.size = static_cast<uint16_t>(data.size());
    e.u.output.reportType = reportType;
    return e;
}

// A full-length command report: report ID, command byte, then zeros up to the 42 bytes that the
// report descriptor declares.
std::vector<uint8_t> Request(uint8_t command) {
    std::vector<uint8_t> r(42, 0);
    r[0] = COMMAND_OUTPUT_REPORT_ID;
    r[1] = command;
    return r;
}

// The counterpart to Request. The tag sits in byte 2 and byte 1 stays zero, so the answer to
// Request(0x24) is Answer(0x24).
std::vector<uint8_t> Answer(uint8_t tag) {
    std::vector<uint8_t> a(42, 0);
    a[0] = COMMAND_INPUT_REPORT_ID;
    a[2] = tag;
    return a;
}

// A firmware that answers every request with its command byte in byte 2, reboots on 0x30 and cuts
// the power on 0x3F; counts its power-ups and keeps what it was given.
struct ScriptedFirmware {
    std::vector<std::vector<uint8_t>> requests;
    int powerUps = 0;
    uint32_t awayMs = 500;
    // The lambdas hold this object's address, so it must not be copied or moved and has to outlive
    // the device's use of the responder. The tests declare it before the device for that reason.
    std::shared_ptr<Responder> responder = MakeFunctionResponder(
        [this](const uint8_t* data, size_t length, ReportChannel& channel) {
            // Recorded before the filter below, so tests also see reports that get no answer, such
            // as the keyboard's LED report.
            requests.emplace_back(data, data + length);
            if (length < 2 || data[0] != COMMAND_OUTPUT_REPORT_ID) return;
            // The power cut returns before an answer is made, but the request has already been
            // recorded and counts in requests.
            if (data[1] == 0x3F) {
                channel.PowerCut();
                return;
            }
            const std::vector<uint8_t> answer = Answer(data[1]);
            channel.SendInputReport(answer.data(), answer.size());
            // The answer is handed over before the reboot is asked for, so it is already queued
            // and can still leave before the device does.
            if (data[1] == 0x30) channel.Reboot(awayMs);
        },
        [this] { ++powerUps; });
};

// By default no keys are typed and answers fall due at the very time of their request. The leave
// delay of 100 ms is the wait between a reset's answer and the device's departure, which the
// reboot tests count on.
DeviceOptions Options(uint32_t keyIntervalMs = 0, uint32_t latencyMs = 0) {
    DeviceOptions o;
    o.vendorId = 0x0A5C;
    o.productId = 0x4502;
    o.usagePage = 0x0001;
    o.usage = 0x0003;
    o.name = "Kestrove Remote";
    o.uniq = "11:22:33:44:55:66";
    o.keyIntervalMs = keyIntervalMs;
    o.latencyMs = latencyMs;
    o.leaveDelayMs = 100;
    return o;
}

// ---- report descriptor -----------------------------------------------------------------------------

struct DescriptorCase {
    uint16_t usagePage;
    uint16_t usage;
    CollectionOrder order;
};

class ReportDescriptorTest : public ::testing::TestWithParam<DescriptorCase> {};

// Lengths include the report ID byte, so the output length of 2 is the ID and one byte of LED
// bits.
void ExpectKeyboard(const HidCollectionInfo& keyboard) {
    EXPECT_EQ(keyboard.usagePage, 0x0001);
    EXPECT_EQ(keyboard.usage, 0x0006);
    EXPECT_EQ(keyboard.inputReportByteLength, KEYBOARD_INPUT_REPORT_BYTES);
    EXPECT_EQ(keyboard.outputReportByteLength, 2);  // the LEDs
    EXPECT_EQ(keyboard.inputReportIds, std::vector<uint8_t>{KEYBOARD_REPORT_ID});
}

// The usage page and usage must come back as the case gave them, while the lengths and report IDs
// are the same for all cases. A feature length of 0 means the collection declares no feature
// report.
void ExpectCommand(const HidCollectionInfo& command, const DescriptorCase& c) {
    EXPECT_EQ(command.usagePage, c.usagePage);
    EXPECT_EQ(command.usage, c.usage);
    EXPECT_EQ(command.inputReportByteLength, 42);
    EXPECT_EQ(command.outputReportByteLength, 42);
    EXPECT_EQ(command.featureReportByteLength, 0);
    EXPECT_EQ(command.inputReportIds, std::vector<uint8_t>{COMMAND_INPUT_REPORT_ID});
    EXPECT_EQ(command.outputReportIds, std::vector<uint8_t>{COMMAND_OUTPUT_REPORT_ID});
}

TEST_P(ReportDescriptorTest, CollectionsInTheirOrderWith42ByteCommandReports) {
    const DescriptorCase c = GetParam();
    const std::vector<uint8_t> d = BuildReportDescriptor(c.usagePage, c.usage, c.order);
    // The descriptor travels inside the create event, so it has to stay within the size limit
    // whatever the usages are.
    ASSERT_LE(d.size(), MAX_DESCRIPTOR_SIZE);
    const DescriptorParse parse = ParseReportDescriptor(d.data(), d.size());
    ASSERT_TRUE(parse.Ok()) << DescribeDescriptorError(parse.error) << " at " << parse.errorOffset;
    // Keyboard and command reports share one device and are told apart by their first byte, which
    // needs numbered reports.
    EXPECT_TRUE(parse.numberedReports);
    switch (c.order) {
        // The size is asserted before indexing, so a missing collection ends the test instead of
        // reading past the vector.
        case CollectionOrder::KeyboardThenCommand:
            ASSERT_EQ(parse.collections.size(), 2u);
            ExpectKeyboard(parse.collections[0]);
            ExpectCommand(parse.collections[1], c);
            break;
        case CollectionOrder::CommandThenKeyboard:
            ASSERT_EQ(parse.collections.size(), 2u);
            ExpectCommand(parse.collections[0], c);
            ExpectKeyboard(parse.collections[1]);
            break;
        case CollectionOrder::CommandOnly:
            ASSERT_EQ(parse.collections.size(), 1u);
            ExpectCommand(parse.collections[0], c);
            break;
    }
}

constexpr auto KC = CollectionOrder::KeyboardThenCommand;
constexpr auto CK = CollectionOrder::CommandThenKeyboard;
constexpr auto C = CollectionOrder::CommandOnly;
// The usages run from 0x0000 to 0xFFFF, so values that fit in one byte and values that need two
// both pass through the builder and the parser. The two other orders are tried with some of the
// same usages.
INSTANTIATE_TEST_SUITE_P(Usages, ReportDescriptorTest,
                         ::testing::Values(DescriptorCase{0x0001, 0x0003, KC}, DescriptorCase{0xFF00, 0x0001, KC},
                                           DescriptorCase{0x000C, 0x0001, KC}, DescriptorCase{0xFFA0, 0xFFFF, KC},
                                           DescriptorCase{0x0000, 0x0000, KC}, DescriptorCase{0x0001, 0x0003, CK},
                                           DescriptorCase{0xFFA0, 0xFFFF, CK}, DescriptorCase{0x0001, 0x0003, C},
                                           DescriptorCase{0xFF00, 0x0001, C}));

TEST(ReportDescriptorTest, CollectionOrdersByName) {
    const struct {
        const char* text;
        bool ok;
        CollectionOrder order;
    } cases[] = {{"keyboard,command", true, KC}, {"command,keyboard", true, CK}, {"command", true, C},
                 {"keyboard", false, KC},        {"command,", false, KC},        {"", false, KC}};
    for (const auto& c : cases) {
        // Refused texts must leave the order as it went in, which is why their rows expect KC.
        // "command," is refused although it begins with a valid name.
        CollectionOrder order = CollectionOrder::KeyboardThenCommand;
        EXPECT_EQ(ParseCollectionOrder(c.text, order), c.ok) << c.text;
        EXPECT_EQ(order, c.order) << c.text;
    }
}

// ---- creation --------------------------------------------------------------------------------------

TEST(UhidDeviceTest, CreateAnnouncesABluetoothDeviceWithTheConfiguredIdsThenPowersUp) {
    RecordingWriter writer;
    ScriptedFirmware fw;
    size_t eventsAtPowerUp = 0;
    UhidDevice device(Options(), fw.responder, writer);
    // The hook has to be set before Create, because Create itself powers the firmware up. It notes
    // how many events were written by then: one means that the create event went out first.
    device.SetPowerUpHook([&] { eventsAtPowerUp = writer.events.size(); });
    ASSERT_TRUE(device.Create(0));

    ASSERT_EQ(writer.Types(), std::vector<uint32_t>{EVENT_CREATE2});
    const Create2& c = writer.events[0]->u.create2;
    EXPECT_EQ(c.bus, BUS_BLUETOOTH_ID);
    EXPECT_EQ(c.vendor, 0x0A5Cu);
    EXPECT_EQ(c.product, 0x4502u);
    EXPECT_STREQ(reinterpret_cast<const char*>(c.name), "Kestrove Remote");
    EXPECT_STREQ(reinterpret_cast<const char*>(c.uniq), "11:22:33:44:55:66");
    // Built without an order, and the options set none either, so this also checks that both
    // defaults agree.
    const std::vector<uint8_t> expected = BuildReportDescriptor(0x0001, 0x0003);
    // Asserted before the descriptor bytes are compared, since this size sets the range that is
    // read from the event.
    ASSERT_EQ(c.descriptorSize, expected.size());
    EXPECT_EQ(std::vector<uint8_t>(c.descriptor, c.descriptor + c.descriptorSize), expected);
    // The firmware boots after the device was announced.
    EXPECT_EQ(fw.powerUps, 1);
    EXPECT_EQ(eventsAtPowerUp, 1u);
    EXPECT_TRUE(device.Stats().present);
}

TEST(UhidDeviceTest, ANameTooLongIsCutAndStaysTerminated) {
    RecordingWriter writer;
    DeviceOptions options = Options();
    // Longer than the event's name field. The length found below equals the field's size less one
    // only if the name fills the field and its last byte is the terminator.
    options.name = std::string(300, 'n');
    UhidDevice device(options, nullptr, writer);
    ASSERT_TRUE(device.Create(0));
    const Create2& c = writer.events[0]->u.create2;
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(c.name)), sizeof c.name - 1);
}

TEST(UhidDeviceTest, ARefusedCreateLeavesTheFirmwareOff) {
    RecordingWriter writer;
    // With the create event refused there is no device for the kernel to drive, so Create has to
    // return false, leave the firmware unpowered and count one failed write.
    writer.refuse = true;
    ScriptedFirmware fw;
    UhidDevice device(Options(), fw.responder, writer);
    EXPECT_FALSE(device.Create(0));
    EXPECT_EQ(fw.powerUps, 0);
    EXPECT_FALSE(device.Stats().present);
    EXPECT_EQ(device.Stats().failedWrites, 1u);
}

// ---- requests and answers --------------------------------------------------------------------------

TEST(UhidDeviceTest, EachOutputReportReachesTheFirmwareAndItsAnswerLeavesAfterTheLatency) {
    RecordingWriter writer;
    ScriptedFirmware fw;
    UhidDevice device(Options(0, 7), fw.responder, writer);
    ASSERT_TRUE(device.Create(0));
    // Tells the device that the driver runs. Clearing afterwards drops the create event, so the
    // checks below see only what the request causes.
    device.HandleEvent(KernelEvent(EVENT_START), 1);
    writer.Clear();

    device.HandleEvent(OutputEvent(Request(0x24)), 100);
    ASSERT_EQ(fw.requests.size(), 1u);
    EXPECT_EQ(fw.requests[0], Request(0x24));
    // The request came at 100 and the latency is 7, so the answer is due at 107. The firmware
    // itself has already run inside HandleEvent; only the sending waits.
    EXPECT_EQ(device.NextDue(), 107u);
    // The due time is inclusive: nothing leaves at 106 and the answer leaves at 107.
    device.RunDue(106);
    EXPECT_TRUE(writer.events.empty());
    device.RunDue(107);
    EXPECT_EQ(writer.Inputs(), std::vector<std::vector<uint8_t>>{Answer(0x24)});
    EXPECT_EQ(device.NextDue(), NEVER);
    EXPECT_EQ(device.Stats().answers, 1u);
}

TEST(UhidDeviceTest, AnswersLeaveInTheOrderOfTheirRequests) {
    RecordingWriter writer;
    ScriptedFirmware fw;
    UhidDevice device(Options(0, 5), fw.responder, writer);
    ASSERT_TRUE(device.Create(0));
    device.HandleEvent(KernelEvent(EVENT_START), 0);
    writer.Clear();
    device.HandleEvent(OutputEvent(Request(0x24)), 10);
    device.HandleEvent(OutputEvent(Request(0x25)), 12);
    // The answers are due at 15 and 17, so one late pass finds both and has to send them in the
    // order they were queued.
    device.RunDue(20);
    EXPECT_EQ(writer.Inputs(), (std::vector<std::vector<uint8_t>>{Answer(0x24), Answer(0x25)}));
}

TEST(UhidDeviceTest, OnlyOutputReportsReachTheFirmware) {
    RecordingWriter writer;
    ScriptedFirmware fw;
    UhidDevice device(Options(), fw.responder, writer);
    ASSERT_TRUE(device.Create(0));
    // The bytes are those of a valid request; only the report type differs, so the type alone
    // keeps them from the firmware.
    device.HandleEvent(OutputEvent(Request(0x24), REPORT_TYPE_FEATURE), 1);
    device.HandleEvent(OutputEvent(Request(0x24), REPORT_TYPE_INPUT), 1);
    EXPECT_TRUE(fw.requests.empty());
    // The keyboard's LED report is an output report like any other: the firmware decides.
    device.HandleEvent(OutputEvent({KEYBOARD_REPORT_ID, 0x02}), 1);
    ASSERT_EQ(fw.requests.size(), 1u);
    EXPECT_EQ(fw.requests[0], (std::vector<uint8_t>{KEYBOARD_REPORT_ID, 0x02}));
}

// Pairs a kernel request with the type of event that has to answer it.
struct RefusedCase {
    uint32_t request;
    uint32_t reply;
};

class RefusedReportTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedReportTest, ReportsOverTheControlChannelAreRefusedWithTheirId) {
    RecordingWriter writer;
    ScriptedFirmware fw;
    UhidDevice device(Options(), fw.responder, writer);
    ASSERT_TRUE(device.Create(0));
    writer.Clear();
    Event e = KernelEvent(GetParam().request);
    // The id is written through the union member that belongs to the event type, as the device
    // reads it back from there.
    if (GetParam().request == EVENT_GET_REPORT)
        e.u.getReport.id = 0x1234567;
    else
        e.u.setReport.id = 0x1234567;
    device.HandleEvent(e, 1);
    // The reply is written within HandleEvent, with no RunDue and before the driver has started.
    // The kernel matches a reply to its request by id, so the id must come back unchanged along
    // with the error.
    ASSERT_EQ(writer.Types(), std::vector<uint32_t>{GetParam().reply});
    const Event& reply = *writer.events[0];
    if (GetParam().reply == EVENT_GET_REPORT_REPLY) {
        EXPECT_EQ(reply.u.getReportReply.id, 0x1234567u);
        EXPECT_EQ(reply.u.getReportReply.error, EIO);
    } else {
        EXPECT_EQ(reply.u.setReportReply.id, 0x1234567u);
        EXPECT_EQ(reply.u.setReportReply.error, EIO);
    }
    EXPECT_TRUE(fw.requests.empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, RefusedReportTest,
                         ::testing::Values(RefusedCase{EVENT_GET_REPORT, EVENT_GET_REPORT_REPLY},
                                           RefusedCase{EVENT_SET_REPORT, EVENT_SET_REPORT_REPLY}));

// ---- keys ------------------------------------------------------------------------------------------

TEST(UhidDeviceTest, KeysAreTypedOnlyWhileTheDriverRunsPressThenRelease) {
    RecordingWriter writer;
    // The null responder stands for a device without firmware; typing does not depend on one.
    UhidDevice device(Options(10), nullptr, writer);
    ASSERT_TRUE(device.Create(0));
    EXPECT_EQ(device.NextDue(), NEVER);  // not started: the kernel would refuse input
    device.HandleEvent(KernelEvent(EVENT_START), 5);
    // The first key comes one interval after the start, 5 + 10 = 15, and not at the start itself.
    EXPECT_EQ(device.NextDue(), 15u);
    writer.Clear();
    device.RunDue(15);
    device.RunDue(25);
    const auto inputs = writer.Inputs();
    // One report goes out per interval, press and release in turn: the press at 15 and the release
    // at 25, so a full keystroke takes two intervals.
    ASSERT_EQ(inputs.size(), 2u);
    std::vector<uint8_t> press(KEYBOARD_INPUT_REPORT_BYTES, 0), release(KEYBOARD_INPUT_REPORT_BYTES, 0);
    press[0] = release[0] = KEYBOARD_REPORT_ID;
    // Byte 3 carries the key. The release is the same report with that byte back at zero.
    press[3] = TYPED_KEY_CODE;
    EXPECT_EQ(inputs[0], press);
    EXPECT_EQ(inputs[1], release);

    // Stopping the driver drops the next key from the schedule, so nothing remains due.
    device.HandleEvent(KernelEvent(EVENT_STOP), 30);
    EXPECT_EQ(device.NextDue(), NEVER);
}

TEST(UhidDeviceTest, ACommandCollectionAloneIsAnnouncedSoAndTypesNoKeys) {
    RecordingWriter writer;
    DeviceOptions options = Options(10);
    // Both ways to ask for keys are set, an interval and a rate, so neither may get past the
    // missing keyboard collection.
    options.keysPerSecond = 1000;
    options.collections = CollectionOrder::CommandOnly;
    UhidDevice device(options, nullptr, writer);
    ASSERT_TRUE(device.Create(0));
    const Create2& c = writer.events[0]->u.create2;
    const std::vector<uint8_t> expected = BuildReportDescriptor(0x0001, 0x0003, CollectionOrder::CommandOnly);
    ASSERT_EQ(c.descriptorSize, expected.size());
    EXPECT_EQ(std::vector<uint8_t>(c.descriptor, c.descriptor + c.descriptorSize), expected);
    device.HandleEvent(KernelEvent(EVENT_START), 5);
    EXPECT_EQ(device.NextDue(), NEVER);
    device.RunDue(1000);
    EXPECT_TRUE(writer.Inputs().empty());
    EXPECT_EQ(device.Stats().keyReports, 0u);
}

TEST(UhidDeviceTest, KeysCountAsSeenOnlyWhileAHostHasTheDeviceOpen) {
    RecordingWriter writer;
    UhidDevice device(Options(10), nullptr, writer);
    ASSERT_TRUE(device.Create(0));
    device.HandleEvent(KernelEvent(EVENT_START), 0);
    // Reports go out at 10, 20, 30 and 40, but the device is open only from 11 to 31. That makes
    // four typed, of which those at 20 and 30 count as seen.
    device.RunDue(10);
    device.HandleEvent(KernelEvent(EVENT_OPEN), 11);
    device.RunDue(20);
    device.RunDue(30);
    device.HandleEvent(KernelEvent(EVENT_CLOSE), 31);
    device.RunDue(40);
    EXPECT_EQ(device.Stats().keyReports, 4u);
    EXPECT_EQ(device.Stats().keyReportsWhileOpen, 2u);
}

TEST(UhidDeviceTest, ALateLoopSkipsMissedKeysInsteadOfABurst) {
    RecordingWriter writer;
    UhidDevice device(Options(10), nullptr, writer);
    ASSERT_TRUE(device.Create(0));
    device.HandleEvent(KernelEvent(EVENT_START), 0);
    writer.Clear();
    // With an interval of 10, a hundred reports fell due up to here. Only one is sent, and the
    // next is planned after 1000 rather than in the past.
    device.RunDue(1000);
    EXPECT_EQ(writer.Inputs().size(), 1u);
    EXPECT_GT(device.NextDue(), 1000u);
}

TEST(UhidDeviceTest, AKeyRateIsKeptOnAverageAlsoByALateLoop) {
    // The expected counts follow from the wakes. 1000 a second with a 7 ms step over 1001 ms is
    // 143 wakes of 7 reports; 2500 with a 4 ms step is 250 wakes of 10. With a 20 ms step 20 are
    // owed at each of 5 wakes but 16 are sent, hence 80. A single wake after 6000 ms sends
    // nothing, as the backlog is dropped.
    struct Case {
        uint32_t perSecond;
        uint64_t step;   // how often the loop runs, ms
        uint64_t until;  // ms after the start
        unsigned keys;   // typed by then
    } cases[] = {
        {1000, 1, 1000, 1000},  // one a millisecond
        {1000, 7, 1001, 1001},  // a loop that wakes every 7 ms sends bursts of seven
        {2500, 4, 1000, 2500},
        {1000, 20, 100, 80},    // at most 16 at a time: what a late loop owes waits for the next wake
        {1000, 6000, 6000, 0},  // seconds behind: the count starts anew
    };
    for (const auto& c : cases) {
        // A new device for each case, because keyReports adds up over a device's life.
        RecordingWriter writer;
        DeviceOptions options = Options();
        options.keysPerSecond = c.perSecond;
        UhidDevice device(options, nullptr, writer);
        ASSERT_TRUE(device.Create(0));
        device.HandleEvent(KernelEvent(EVENT_START), 0);
        for (uint64_t t = c.step; t <= c.until; t += c.step) {
            // Keys must be due by the time of each wake; a later due time would let a real loop
            // sleep past them.
            EXPECT_LE(device.NextDue(), t) << c.perSecond << "/" << c.step;
            device.RunDue(t);
        }
        EXPECT_EQ(device.Stats().keyReports, c.keys) << c.perSecond << "/" << c.step;
        // Even when reports are still owed, the next one lies after the last wake, so a loop that
        // sleeps until NextDue does not spin on the spot.
        EXPECT_GT(device.NextDue(), c.until);
    }
}

// ---- reboot and power cut --------------------------------------------------------------------------

TEST(UhidDeviceTest, AResetAnswersThenTheDeviceLeavesAndComesBackBooted) {
    RecordingWriter writer;
    ScriptedFirmware fw;
    fw.awayMs = 500;
    UhidDevice device(Options(10, 5), fw.responder, writer);
    std::vector<size_t> eventsAtPowerUp;
    device.SetPowerUpHook([&] { eventsAtPowerUp.push_back(writer.events.size()); });
    ASSERT_TRUE(device.Create(0));
    device.HandleEvent(KernelEvent(EVENT_START), 0);
    device.HandleEvent(KernelEvent(EVENT_OPEN), 0);
    writer.Clear();
    // Drops the entry of the first boot, so that only the boot after the return is compared below.
    eventsAtPowerUp.clear();

    device.HandleEvent(OutputEvent(Request(0x30)), 1000);
    // True from the request on, while the device is still present and has yet to send its answer.
    EXPECT_TRUE(device.Rebooting());
    // Answer at 1005, leave at 1105, back at 1605; keys go on until the device leaves.
    device.RunDue(1005);
    // Only answers are compared here, because the key interval of 10 keeps reports flowing in the
    // same stream.
    EXPECT_EQ(writer.Answers(), std::vector<std::vector<uint8_t>>{Answer(0x30)});
    // The leave delay runs from the answer: 1000 + 5 + 100 = 1105, so the device has to be there
    // still at 1104.
    device.RunDue(1104);
    EXPECT_TRUE(device.Stats().present);
    device.RunDue(1105);
    EXPECT_FALSE(device.Stats().present);
    EXPECT_EQ(writer.Types().back(), EVENT_DESTROY);
    // Started and open belong to the device that was removed. They must not carry over to the one
    // created later, which the kernel has yet to start.
    EXPECT_FALSE(device.Stats().started);
    EXPECT_FALSE(device.Stats().open);
    EXPECT_EQ(device.NextDue(), 1605u);  // no keys while away

    // Serves twice: nothing may be written up to 1604, and the power-up hook must then find
    // exactly one event more, the create event.
    const size_t beforeReturn = writer.events.size();
    device.RunDue(1604);
    EXPECT_EQ(writer.events.size(), beforeReturn);
    device.RunDue(1605);
    EXPECT_EQ(writer.Types().back(), EVENT_CREATE2);
    EXPECT_EQ(eventsAtPowerUp, std::vector<size_t>{beforeReturn + 1});
    EXPECT_EQ(fw.powerUps, 2);
    EXPECT_FALSE(device.Rebooting());
    EXPECT_EQ(device.Stats().creates, 2u);
    EXPECT_EQ(device.Stats().destroys, 1u);
    // Keys only once the kernel starts the new device.
    EXPECT_EQ(device.NextDue(), NEVER);
    device.HandleEvent(KernelEvent(EVENT_START), 1700);
    // The key schedule starts afresh from the new start event: 1700 + 10.
    EXPECT_EQ(device.NextDue(), 1710u);
}

TEST(UhidDeviceTest, ARebootInPlaceKeepsTheDeviceAndAnswersNothingUntilItHasBooted) {
    RecordingWriter writer;
    ScriptedFirmware fw;
    fw.awayMs = 500;
    DeviceOptions options = Options(10, 5);
    // The timing is that of a reboot with removal, but the device goes silent at 1105 instead of
    // being destroyed, and stays open for its host.
    options.rebootInPlace = true;
    UhidDevice device(options, fw.responder, writer);
    ASSERT_TRUE(device.Create(0));
    device.HandleEvent(KernelEvent(EVENT_START), 0);
    device.HandleEvent(KernelEvent(EVENT_OPEN), 0);
    writer.Clear();

    device.HandleEvent(OutputEvent(Request(0x30)), 1000);
    device.RunDue(1005);
    EXPECT_EQ(writer.Answers(), std::vector<std::vector<uint8_t>>{Answer(0x30)});
    device.RunDue(1105);  // goes silent: no removal, no keys, requests unanswered
    EXPECT_TRUE(device.Silent());
    EXPECT_TRUE(device.Stats().present);
    EXPECT_TRUE(device.Stats().open);
    // Only the end of the reboot is scheduled: 1105 + 500 = 1605. A key due before that would show
    // here as an earlier time.
    EXPECT_EQ(device.NextDue(), 1605u);
    writer.Clear();
    // Sent into the silence. It must be dropped, not held back: no answer to it may show up after
    // the boot either.
    device.HandleEvent(OutputEvent(Request(0x24)), 1200);
    device.RunDue(1604);
    EXPECT_TRUE(writer.events.empty());
    EXPECT_EQ(fw.requests.size(), 1u) << "a silent device hands nothing to its firmware";

    device.RunDue(1605);  // booted: the firmware powers up, answers and keys come again
    EXPECT_FALSE(device.Silent());
    EXPECT_FALSE(device.Rebooting());
    EXPECT_EQ(fw.powerUps, 2);
    EXPECT_EQ(device.Stats().creates, 1u);
    EXPECT_EQ(device.Stats().destroys, 0u);
    // Typing resumes without a new start event, one interval after the boot: 1605 + 10.
    EXPECT_EQ(device.NextDue(), 1615u);
    device.HandleEvent(OutputEvent(Request(0x25)), 1610);
    // The answer to the request of 1610 and the key are both due at 1615, so this one pass writes
    // at least two events.
    device.RunDue(1615);
    EXPECT_EQ(writer.Answers(), std::vector<std::vector<uint8_t>>{Answer(0x25)});
    EXPECT_TRUE(writer.events.size() >= 2u);
    // No create or destroy event since the silence began: the kernel sees the same device
    // throughout.
    for (uint32_t type : writer.Types()) EXPECT_EQ(type, EVENT_INPUT2);
}

TEST(UhidDeviceTest, APowerCutTakesTheDeviceAwayForGood) {
    RecordingWriter writer;
    ScriptedFirmware fw;
    UhidDevice device(Options(10, 5), fw.responder, writer);
    ASSERT_TRUE(device.Create(0));
    device.HandleEvent(KernelEvent(EVENT_START), 0);
    device.HandleEvent(OutputEvent(Request(0x24)), 1);  // answer due at 6
    writer.Clear();
    // Unlike a reboot, the cut takes effect within the call, without latency or leave delay.
    device.HandleEvent(OutputEvent(Request(0x3F)), 2);
    EXPECT_EQ(writer.Types(), std::vector<uint32_t>{EVENT_DESTROY});
    EXPECT_TRUE(device.PoweredOff());
    EXPECT_EQ(device.NextDue(), NEVER);  // the queued answer is lost with the power
    device.RunDue(100000);
    EXPECT_EQ(writer.Types(), std::vector<uint32_t>{EVENT_DESTROY});
    // Later requests (the kernel would send none) change nothing.
    device.HandleEvent(OutputEvent(Request(0x24)), 100001);
    // The request that was served and the one that cut the power; the one sent afterwards must not
    // be among them.
    EXPECT_EQ(fw.requests.size(), 2u);
    // A power cut is final: even an explicit Create is refused, though the writer would accept the
    // event.
    EXPECT_FALSE(device.Create(100002));
}

TEST(UhidDeviceTest, DestroyEndsEverythingScheduled) {
    RecordingWriter writer;
    ScriptedFirmware fw;
    UhidDevice device(Options(10, 5), fw.responder, writer);
    ASSERT_TRUE(device.Create(0));
    device.HandleEvent(KernelEvent(EVENT_START), 0);
    // Puts an answer, the departure and the return on the schedule. Destroy has to drop them all,
    // or the device would come back after its end.
    device.HandleEvent(OutputEvent(Request(0x30)), 1);
    device.Destroy();
    EXPECT_EQ(device.NextDue(), NEVER);
    EXPECT_FALSE(device.Rebooting());
    EXPECT_EQ(writer.Types().back(), EVENT_DESTROY);
}

// ---- with the emulated firmware --------------------------------------------------------------------

TEST(UhidDeviceTest, TheEmulatedFirmwareAnswersThroughTheDevice) {
    FirmwareOptions options;
    options.version = 0x123;
    std::string error;
    std::shared_ptr<DeviceFirmware> firmware = MakeDeviceFirmware(options, error);
    ASSERT_NE(firmware, nullptr) << error;
    RecordingWriter writer;
    UhidDevice device(Options(), firmware, writer);
    ASSERT_TRUE(device.Create(0));
    // Create has powered the firmware up, so the boot result is there before any request is
    // handled.
    EXPECT_EQ(firmware->LastBoot().version, 0x123);
    device.HandleEvent(KernelEvent(EVENT_START), 0);
    writer.Clear();

    device.HandleEvent(OutputEvent(Request(0x25)), 1);  // the version
    // With a latency of 0 the answer is due at the time of the request, yet it still takes a
    // RunDue to send it.
    device.RunDue(1);
    const auto inputs = writer.Inputs();
    ASSERT_EQ(inputs.size(), 1u);
    ASSERT_EQ(inputs[0].size(), 42u);
    EXPECT_EQ(inputs[0][0], COMMAND_INPUT_REPORT_ID);
    EXPECT_EQ(firmware->RequestCount(), 1u);
}

// ---- firmware set-up -------------------------------------------------------------------------------

struct LayoutCase {
    const char* text;
    // When false, the text must be refused and the numbers in the remaining fields are not looked
    // at.
    bool ok;
    int nvmType;
    uint32_t ssAddress;
    uint32_t dsLocation;
    uint32_t nvmSize;
};

class ParseLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ParseLayoutTest, NamesAsTheRigWritesThem) {
    const LayoutCase c = GetParam();
    RigLayout layout;
    layout.ssAddress = 0xABCD;  // untouched on failure
    ASSERT_EQ(ParseLayout(c.text, layout), c.ok) << c.text;
    if (!c.ok) {
        EXPECT_EQ(layout.ssAddress, 0xABCDu);
        // A refused text has no layout to compare; only the untouched value matters.
        return;
    }
    EXPECT_EQ(layout.nvmType, c.nvmType);
    EXPECT_EQ(layout.ssAddress, c.ssAddress);
    EXPECT_EQ(layout.dsLocation, c.dsLocation);
    EXPECT_EQ(layout.nvmSize, c.nvmSize);
}

// Numbers in a name are hexadecimal, so nvm80000 means 0x80000. Parts left out take defaults:
// 0x10000 for the memory size, and for the DS location 0x3C0 with type 0 or 0x3000 with type 1. A
// dash with nothing after it is refused rather than ignored.
INSTANTIATE_TEST_SUITE_P(
    Names, ParseLayoutTest,
    ::testing::Values(LayoutCase{"type0-ss0000", true, NVM_TYPE_BYTE, 0x0000, 0x3C0, 0x10000},
                      LayoutCase{"type0-ss0100", true, NVM_TYPE_BYTE, 0x0100, 0x3C0, 0x10000},
                      LayoutCase{"type1-ss1000", true, NVM_TYPE_FLASH, 0x1000, 0x3000, 0x10000},
                      LayoutCase{"type1-ss0000-ds2000", true, NVM_TYPE_FLASH, 0x0000, 0x2000, 0x10000},
                      LayoutCase{"type1-ss1000-ds3000-nvm80000", true, NVM_TYPE_FLASH, 0x1000, 0x3000, 0x80000},
                      LayoutCase{"type0-ss0000-nvm8000", true, NVM_TYPE_BYTE, 0x0000, 0x3C0, 0x8000},
                      LayoutCase{"type0-ss0200", false, 0, 0, 0, 0},         // not an SS candidate
                      LayoutCase{"type0-ss0000-ds2000", false, 0, 0, 0, 0},  // type 0 has one DS location
                      LayoutCase{"type1-ss0000-ds2500", false, 0, 0, 0, 0},
                      LayoutCase{"type1-ss0000-nvm12345", false, 0, 0, 0, 0},
                      LayoutCase{"type2-ss0000", false, 0, 0, 0, 0}, LayoutCase{"type0", false, 0, 0, 0, 0},
                      LayoutCase{"type0-ss", false, 0, 0, 0, 0}, LayoutCase{"type0-ssxyz", false, 0, 0, 0, 0},
                      LayoutCase{"type0-ss0000-", false, 0, 0, 0, 0}, LayoutCase{"", false, 0, 0, 0, 0}));

// The parameter is a layout name in the form that ParseLayout reads.
class FirmwareFileTest : public ::testing::TestWithParam<const char*> {};

TEST_P(FirmwareFileTest, AWrittenHexFileRunsAsTheDevicesFirmware) {
    RigLayout layout;
    ASSERT_TRUE(ParseLayout(GetParam(), layout));
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    // The version and device ID are chosen here and carried only by the image, so finding them
    // again after loading shows that they were read from the file.
    const BuiltFirmware built = BuildLayoutFirmware(layout, 0x2A7, 0x4321);
    const std::string path = dir.File("fw.hex");
    ASSERT_TRUE(WriteHexFile(built, path));

    BuiltFirmware loaded;
    std::string error;
    ASSERT_TRUE(LoadFirmwareFile(path, loaded, error)) << error;
    // The loader gets just the path. The memory type, the locations and the offsets have to be
    // worked out from the file's contents and must match what the builder recorded.
    EXPECT_EQ(loaded.recipe.nvmType, layout.nvmType);
    EXPECT_EQ(loaded.dsLocation, built.dsLocation);
    EXPECT_EQ(loaded.vsLocation, built.vsLocation);
    EXPECT_EQ(loaded.dsFieldOffset, built.dsFieldOffset);
    EXPECT_EQ(loaded.bdRecordOffset, built.bdRecordOffset);
    EXPECT_EQ(loaded.recipe.version, 0x2A7);
    EXPECT_EQ(loaded.recipe.deviceId, 0x4321);
    EXPECT_EQ(loaded.image, built.image);

    // Run from the file, the device boots it from the layout's SS place.
    FirmwareOptions options;
    // The layout is passed along with the file, and the SS address checked after the boot has to
    // be the layout's.
    options.layout = layout;
    options.hexFile = path;
    std::shared_ptr<DeviceFirmware> firmware = MakeDeviceFirmware(options, error);
    ASSERT_NE(firmware, nullptr) << error;
    // No UhidDevice is involved here, so the test powers the firmware up itself; the boot results
    // below depend on it.
    firmware->OnPowerUp();
    EXPECT_TRUE(firmware->LastBoot().bootable);
    EXPECT_EQ(firmware->LastBoot().version, 0x2A7);
    EXPECT_EQ(firmware->LastBoot().ssAddress, layout.ssAddress);
    EXPECT_EQ(firmware->Identity().deviceId, 0x4321);
    EXPECT_EQ(firmware->NvmType(), layout.nvmType);
}

INSTANTIATE_TEST_SUITE_P(Layouts, FirmwareFileTest,
                         ::testing::Values("type0-ss0000", "type0-ss0100", "type1-ss0000", "type1-ss1000-ds2000"));

TEST(FirmwareFileTest, TheFileDecidesTheMemoryType) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    RigLayout flash;
    ASSERT_TRUE(ParseLayout("type1-ss1000", flash));
    const std::string path = dir.File("flash.hex");
    ASSERT_TRUE(WriteHexFile(BuildLayoutFirmware(flash, 0x105, 0x1234), path));
    FirmwareOptions options;  // type 0 by default
    // The layout in the options is left alone, so options and file disagree about the memory type
    // and the file's has to win.
    options.hexFile = path;
    std::string error;
    std::shared_ptr<DeviceFirmware> firmware = MakeDeviceFirmware(options, error);
    ASSERT_NE(firmware, nullptr) << error;
    EXPECT_EQ(firmware->NvmType(), NVM_TYPE_FLASH);
    // Reads the version from memory without a power-up, so it does not rest on a boot having
    // happened.
    EXPECT_EQ(firmware->CheckMemory().version, 0x105);
}

TEST(FirmwareFileTest, FilesThatAreNoFirmwareAreRefusedWithAReason) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    // Pairs of file name and contents. Empty contents mean that the file is not written at all,
    // which gives the case of a path that does not exist.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"missing.hex", ""},
        {"garbage.hex", "this is not a HEX file\n"},
        // A valid HEX file whose image has no record chain.
        {"nochain.hex", ":0400000000000000FC\n:00000001FF\n"},
    };
    for (const auto& [name, text] : files) {
        const std::string path = text.empty() ? dir.File(name) : dir.Write(name, text);
        BuiltFirmware loaded;
        std::string error;
        // Loading has to fail and also say why, whether the file is absent, unreadable as HEX or
        // without a firmware in it.
        EXPECT_FALSE(LoadFirmwareFile(path, loaded, error)) << name;
        EXPECT_FALSE(error.empty()) << name;
        FirmwareOptions options;
        options.hexFile = path;
        // The same path given through the options must yield no firmware object, rather than one
        // that falls back to a built-in image.
        EXPECT_EQ(MakeDeviceFirmware(options, error), nullptr) << name;
    }
}

}  // namespace
}  // namespace kestrove::uhid

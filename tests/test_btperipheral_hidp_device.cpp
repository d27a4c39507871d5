// SPDX-License-Identifier: MIT
// kestrove-bt-peripheral's HID protocol without a controller: what it sends on the control and interrupt
// channels for what the host sends, what reaches the firmware, and how a reboot, a power cut and an
// unplugged cable take the link down and bring the device back, with time given by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "emulator/device_firmware.h"
#include "emulator/function_responder.h"
#include "protocol/commands.h"
#include "tools/kestrove-bt-peripheral/hidp_device.h"
#include "tools/kestrove-uhid/uhid_firmware.h"

namespace kestrove::btperipheral {
namespace {

using Bytes = std::vector<uint8_t>;

// Plays the two L2CAP channels: keeps every message sent; can fail the sends.
class RecordingLink : public HidpLink {
public:
    bool Send(Channel channel, const Bytes& message) override {
        if (fail) return false;
        (channel == Channel::Control ? control : interrupt).push_back(message);
        return true;
    }
    std::vector<Bytes> control, interrupt;
    bool fail = false;
};

Bytes Report(uint8_t id, uint8_t first) {
    Bytes r(42, 0);
    r[0] = id;
    r[1] = first;
    return r;
}

Bytes Message(uint8_t header, const Bytes& report) {
    Bytes m(report.size() + 1, header);
    std::copy(report.begin(), report.end(), m.begin() + 1);
    return m;
}

// A firmware that answers every command report with the input report 0xB1 carrying the command back,
// and reboots on command 0x7E or loses its power on 0x7F.
struct Fixture {
    std::vector<Bytes> requests;
    unsigned powerUps = 0;
    RecordingLink link;
    std::unique_ptr<HidpDevice> device;

    explicit Fixture(HidpOptions options = {}) {
        auto firmware = MakeFunctionResponder(
            [this](const uint8_t* data, size_t length, ReportChannel& channel) {
                requests.emplace_back(data, data + length);
                if (data[1] == 0x7E) return channel.Reboot(500);
                if (data[1] == 0x7F) return channel.PowerCut();
                const Bytes answer = Report(0xB1, data[1]);
                channel.SendInputReport(answer.data(), answer.size());
            },
            [this] { ++powerUps; });
        device = std::make_unique<HidpDevice>(firmware, link, options);
        device->PowerUp(0);
        device->LinkUp(0);
    }
    void Send(Channel channel, const Bytes& message, uint64_t now = 0) {
        device->HandleMessage(channel, message.data(), message.size(), now);
    }
};

TEST(HidpDevice, OutputReportOnTheInterruptChannelIsAnsweredThereAsDataInput) {
    Fixture f;
    f.Send(Channel::Interrupt, Message(0xA2, Report(0xB2, 0x11)));
    ASSERT_EQ(f.requests.size(), 1u);
    EXPECT_EQ(f.requests[0], Report(0xB2, 0x11));
    ASSERT_EQ(f.link.interrupt.size(), 1u);
    EXPECT_EQ(f.link.interrupt[0], Message(0xA1, Report(0xB1, 0x11)));
    EXPECT_TRUE(f.link.control.empty());
    EXPECT_EQ(f.device->Stats().answers, 1u);
}

TEST(HidpDevice, ReportsOfOtherCollectionsAndOtherTypesNeverReachTheFirmware) {
    Fixture f;
    f.Send(Channel::Interrupt, Message(0xA2, {0x01, 0x02}));        // the keyboard's LEDs
    f.Send(Channel::Interrupt, Message(0xA1, Report(0xB2, 0x11)));  // an input report from the host
    f.Send(Channel::Interrupt, Message(0xA3, Report(0xB2, 0x11)));  // a feature report on the interrupt channel
    EXPECT_TRUE(f.requests.empty());
    EXPECT_TRUE(f.link.interrupt.empty());
    EXPECT_TRUE(f.link.control.empty());
}

// The control channel: each request and the device's reply there.
TEST(HidpDevice, ControlChannelRequestsGetTheRepliesOfARealDevice) {
    struct Case {
        const char* what;
        Bytes request;
        Bytes reply;
        size_t toFirmware;
    };
    const Bytes lastAnswer = Report(0xB1, 0x22);
    const Bytes cut = Message(0xA1, Bytes(lastAnswer.begin(), lastAnswer.begin() + 9));
    const Case cases[] = {
        {"SET_REPORT of the command output report", Message(0x52, Report(0xB2, 0x33)), {0x00}, 1},
        {"SET_REPORT of the keyboard's output report", Message(0x52, {0x01, 0x00}), {0x02}, 0},
        {"SET_REPORT of a feature report", Message(0x53, {0xB2, 0x00}), {0x04}, 0},
        {"GET_REPORT of the command input report", {0x41, 0xB1}, Message(0xA1, lastAnswer), 0},
        {"GET_REPORT with a buffer size", {0x49, 0xB1, 0x09, 0x00}, cut, 0},
        {"GET_REPORT of a feature report", {0x43, 0xB1}, {0x02}, 0},
        {"GET_REPORT of the keyboard's input report", {0x41, 0x01}, {0x02}, 0},
        {"GET_REPORT without a report id", {0x41}, {0x04}, 0},
        {"GET_PROTOCOL", {0x60}, {0xA0, 0x01}, 0},
        {"SET_PROTOCOL to boot", {0x70}, {0x00}, 0},
        {"a transaction type it does not know", {0x20}, {0x03}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.Send(Channel::Interrupt, Message(0xA2, Report(0xB2, 0x22)));  // the last answer: 0x22
        f.link.interrupt.clear();
        f.requests.clear();
        f.Send(Channel::Control, c.request);
        ASSERT_FALSE(f.link.control.empty());
        EXPECT_EQ(f.link.control.front(), c.reply);
        EXPECT_EQ(f.requests.size(), c.toFirmware);
    }
}

TEST(HidpDevice, SuspendNeedsNoAnswerAndAnUnpluggedCableDropsTheLinkForGood) {
    Fixture f;
    f.Send(Channel::Control, {0x13});  // suspend
    EXPECT_TRUE(f.link.control.empty());
    EXPECT_FALSE(f.device->LinkMustDrop());
    f.Send(Channel::Control, {0x15});  // virtual cable unplug
    EXPECT_TRUE(f.device->LinkMustDrop());
    EXPECT_TRUE(f.device->Unplugged());
    f.device->LinkDown(1);
    EXPECT_FALSE(f.device->LinkMustDrop());
    EXPECT_TRUE(f.device->Running());
}

TEST(HidpDevice, RebootDropsTheLinkAfterTheLastAnswerAndPowersUpAfterTheAwayTime) {
    HidpOptions options;
    options.leaveDelayMs = 100;
    Fixture f(options);
    f.Send(Channel::Interrupt, Message(0xA2, Report(0xB2, 0x7E)), 1000);
    EXPECT_FALSE(f.device->Running());  // on its way down: it makes no link
    EXPECT_FALSE(f.device->LinkMustDrop());
    EXPECT_EQ(f.device->NextDue(), 1100u);
    f.device->RunDue(1099);
    EXPECT_FALSE(f.device->LinkMustDrop());
    f.device->RunDue(1100);
    EXPECT_TRUE(f.device->LinkMustDrop());
    f.device->LinkDown(1100);
    EXPECT_EQ(f.device->NextDue(), 1600u);
    // Down: a message that still arrives reaches no firmware.
    f.Send(Channel::Interrupt, Message(0xA2, Report(0xB2, 0x11)), 1200);
    EXPECT_EQ(f.requests.size(), 1u);
    f.device->RunDue(1599);
    EXPECT_EQ(f.powerUps, 1u);
    f.device->RunDue(1600);
    EXPECT_EQ(f.powerUps, 2u);
    EXPECT_TRUE(f.device->Running());
    EXPECT_EQ(f.device->NextDue(), NEVER);
}

TEST(HidpDevice, PowerCutDropsTheLinkAtOnceLosesTheAnswerAndComesBackAfterItsAwayTime) {
    HidpOptions options;
    options.powerCutAwayMs = 3000;
    Fixture f(options);
    f.Send(Channel::Interrupt, Message(0xA2, Report(0xB2, 0x7F)), 500);
    EXPECT_TRUE(f.device->LinkMustDrop());
    EXPECT_FALSE(f.device->Running());
    EXPECT_TRUE(f.link.interrupt.empty());
    f.device->LinkDown(500);
    EXPECT_EQ(f.device->NextDue(), 3500u);
    f.device->RunDue(3500);
    EXPECT_EQ(f.powerUps, 2u);
    EXPECT_TRUE(f.device->Running());
}

// A device that drops its link as it takes the reset: the answer being made never leaves, the link
// drops, and the reboot goes on.
TEST(HidpDevice, DroppingTheLinkBeforeTheAnswerLosesItAndTheRebootGoesOn) {
    RecordingLink link;
    HidpDevice* self = nullptr;
    auto firmware = MakeFunctionResponder([&self](const uint8_t* data, size_t, ReportChannel& channel) {
        self->DropLinkNow();
        const Bytes answer = Report(0xB1, data[1]);
        channel.SendInputReport(answer.data(), answer.size());
        channel.Reboot(500);
    });
    HidpDevice device(firmware, link, HidpOptions{});
    self = &device;
    device.PowerUp(0);
    device.LinkUp(0);
    const Bytes message = Message(0xA2, Report(0xB2, 0x7E));
    device.HandleMessage(Channel::Interrupt, message.data(), message.size(), 0);
    EXPECT_TRUE(link.interrupt.empty());
    EXPECT_EQ(device.Stats().lostAnswers, 1u);
    EXPECT_TRUE(device.LinkMustDrop());
    device.LinkDown(0);
    device.RunDue(100);  // the leave delay
    EXPECT_FALSE(device.Running());
    device.RunDue(600);
    EXPECT_TRUE(device.Running());
    EXPECT_EQ(device.Stats().powerUps, 2u);
}

TEST(HidpDevice, AnAnswerWithoutALinkIsCountedLost) {
    Fixture f;
    f.device->LinkDown(0);
    f.Send(Channel::Interrupt, Message(0xA2, Report(0xB2, 0x11)));
    EXPECT_EQ(f.device->Stats().lostAnswers, 1u);
    f.device->LinkUp(1);
    f.link.fail = true;
    f.Send(Channel::Interrupt, Message(0xA2, Report(0xB2, 0x11)));
    EXPECT_EQ(f.device->Stats().lostAnswers, 2u);
}

// The emulated firmware itself behind HIDP: its version request answered on the interrupt channel, and a
// power cut scheduled at request 2 that leaves the memory booting the same firmware.
TEST(HidpDevice, TheSharedFirmwareModelAnswersAndSurvivesAPowerCut) {
    uhid::FirmwareOptions firmwareOptions;
    firmwareOptions.version = 0x123;
    std::string error;
    std::shared_ptr<DeviceFirmware> firmware = uhid::MakeDeviceFirmware(firmwareOptions, error);
    ASSERT_TRUE(firmware) << error;
    firmware->ScheduleFault(Fault::PowerCutAfterWork(2));
    RecordingLink link;
    HidpDevice device(firmware, link, HidpOptions{});
    device.PowerUp(0);
    device.LinkUp(0);
    Bytes request(42, 0);
    request[0] = 0xB2;
    request[1] = CMD_GET_VERSION;
    const Bytes message = Message(0xA2, request);
    device.HandleMessage(Channel::Interrupt, message.data(), message.size(), 0);
    ASSERT_EQ(link.interrupt.size(), 1u);
    EXPECT_EQ(link.interrupt[0][0], 0xA1);
    EXPECT_EQ(link.interrupt[0][1], 0xB1);
    EXPECT_EQ(link.interrupt[0][2], CMD_GET_VERSION);
    device.HandleMessage(Channel::Interrupt, message.data(), message.size(), 0);
    EXPECT_TRUE(device.LinkMustDrop());
    EXPECT_EQ(link.interrupt.size(), 1u);
    device.LinkDown(0);
    device.RunDue(HidpOptions{}.powerCutAwayMs);
    EXPECT_TRUE(device.Running());
    EXPECT_EQ(firmware->LastBoot().version, 0x123);
}

}  // namespace
}  // namespace kestrove::btperipheral

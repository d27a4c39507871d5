// SPDX-License-Identifier: MIT
// kestrove-bt-peripheral's LE side without a controller: the values of its GATT characteristics, and
// how its report characteristics carry the host's output reports to the firmware and the firmware's
// answers back as notifications, through a reboot and a power cut.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "emulator/function_responder.h"
#include "tools/kestrove-bt-peripheral/hidp_device.h"
#include "tools/kestrove-bt-peripheral/hog_reports.h"
#include "tools/kestrove-bt-peripheral/hog_values.h"

namespace kestrove::btperipheral {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(HogValues, CharacteristicValuesAreLittleEndianWithTheirFixedFields) {
    EXPECT_EQ(PnpIdValue(0x0A5C, 0x4502, 0x0100), (Bytes{0x02, 0x5C, 0x0A, 0x02, 0x45, 0x00, 0x01}));
    EXPECT_EQ(ReportReferenceValue(0xB1, ReportType::Input), (Bytes{0xB1, 0x01}));
    EXPECT_EQ(ReportReferenceValue(0xB2, ReportType::Output), (Bytes{0xB2, 0x02}));
    EXPECT_EQ(HidInformationValue(), (Bytes{0x11, 0x01, 0x00, 0x02}));
    EXPECT_STREQ(UuidText(0x1812), "00001812-0000-1000-8000-00805f9b34fb");
    EXPECT_STREQ(UuidText(0x2a4d), "00002a4d-0000-1000-8000-00805f9b34fb");
}

// A long read comes in pieces: each from its offset, nothing past the end.
TEST(HogValues, ReadsFromAnOffsetGiveTheRestOfTheValue) {
    const Bytes map{1, 2, 3, 4, 5};
    EXPECT_EQ(ValueFrom(map, 0), map);
    EXPECT_EQ(ValueFrom(map, 3), (Bytes{4, 5}));
    EXPECT_TRUE(ValueFrom(map, 5).empty());
    EXPECT_TRUE(ValueFrom(map, 9).empty());
}

// A firmware answering each command report with input report 0xB1 carrying its first data byte back;
// 0x7E reboots it, 0x7F cuts its power.
struct Fixture {
    std::vector<Bytes> requests;
    std::vector<std::pair<uint8_t, Bytes>> notified;
    bool listening = true;
    HogReports reports{[this](uint8_t id, const Bytes& value) {
        if (!listening) return false;
        notified.emplace_back(id, value);
        return true;
    }};
    std::unique_ptr<HidpDevice> device;

    Fixture() {
        auto firmware = MakeFunctionResponder(
            [this](const uint8_t* data, size_t length, ReportChannel& channel) {
                requests.emplace_back(data, data + length);
                if (data[1] == 0x7E) return channel.Reboot(500);
                if (data[1] == 0x7F) return channel.PowerCut();
                Bytes answer(42, 0);
                answer[0] = 0xB1;
                answer[1] = data[1];
                channel.SendInputReport(answer.data(), answer.size());
            },
            [] {});
        HidpOptions options;
        options.powerCutAwayMs = 1000;
        device = std::make_unique<HidpDevice>(firmware, reports, options);
        reports.SetDevice(device.get());
        device->PowerUp(0);
        device->LinkUp(0);
    }
};

Bytes Data(uint8_t first) {
    Bytes value(41, 0);
    value[0] = first;
    return value;
}

TEST(HogReports, AnOutputReportWriteReachesTheFirmwareWithItsIdAndTheAnswerIsNotifiedWithout) {
    Fixture f;
    f.reports.WriteOutput(0xB2, Data(0x11), 0);
    ASSERT_EQ(f.requests.size(), 1u);
    Bytes expected{0xB2};
    const Bytes data = Data(0x11);
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(f.requests[0], expected);
    ASSERT_EQ(f.notified.size(), 1u);
    EXPECT_EQ(f.notified[0].first, 0xB1);
    EXPECT_EQ(f.notified[0].second, Data(0x11));
    // Reads give the last value of each report.
    EXPECT_EQ(f.reports.Value(0xB1, true), Data(0x11));
    EXPECT_EQ(f.reports.Value(0xB2, false), Data(0x11));
    EXPECT_TRUE(f.reports.Value(0x01, true).empty());
}

TEST(HogReports, WritesOfOtherReportsNeverReachTheFirmware) {
    Fixture f;
    f.reports.WriteOutput(0x01, {0x02}, 0);  // the keyboard's LEDs
    EXPECT_TRUE(f.requests.empty());
    EXPECT_TRUE(f.notified.empty());
}

TEST(HogReports, AnAnswerNobodyListensForIsCountedLost) {
    Fixture f;
    f.listening = false;
    f.reports.WriteOutput(0xB2, Data(0x11), 0);
    EXPECT_EQ(f.device->Stats().answers, 0u);
    EXPECT_EQ(f.device->Stats().lostAnswers, 1u);
}

TEST(HogReports, APowerCutDropsTheLinkAtOnceAndWritesWhileAwayAreLost) {
    Fixture f;
    f.reports.WriteOutput(0xB2, Data(0x7F), 10);
    EXPECT_TRUE(f.device->LinkMustDrop());
    EXPECT_FALSE(f.device->Running());
    f.device->LinkDown(10);
    f.reports.WriteOutput(0xB2, Data(0x11), 20);
    EXPECT_EQ(f.requests.size(), 1u);
    EXPECT_TRUE(f.notified.empty());
    f.device->RunDue(1010);
    EXPECT_TRUE(f.device->Running());
}

TEST(HogReports, ARebootAnswersFirstThenDropsTheLinkAndComesBackAfterItsAwayTime) {
    Fixture f;
    f.reports.WriteOutput(0xB2, Data(0x11), 0);
    f.reports.WriteOutput(0xB2, Data(0x7E), 100);
    EXPECT_FALSE(f.device->LinkMustDrop());
    EXPECT_FALSE(f.device->Running());  // on its way down: no more advertising
    f.device->RunDue(200);
    EXPECT_TRUE(f.device->LinkMustDrop());
    f.device->LinkDown(200);
    f.device->RunDue(699);
    EXPECT_FALSE(f.device->Running());
    f.device->RunDue(700);
    EXPECT_TRUE(f.device->Running());
}

}  // namespace
}  // namespace kestrove::btperipheral

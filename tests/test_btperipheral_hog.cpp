// SPDX-License-Identifier: MIT
// kestrove-bt-peripheral's LE side without a controller: the values of its characteristics, its
// attribute table as a host discovers it over ATT, and how its report characteristics carry the host's
// output reports to the firmware and the firmware's answers back as notifications, through a reboot and
// a power cut.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "emulator/function_responder.h"
#include "tools/kestrove-bt-peripheral/att_server.h"
#include "tools/kestrove-bt-peripheral/hidp_device.h"
#include "tools/kestrove-bt-peripheral/hog_attributes.h"
#include "tools/kestrove-bt-peripheral/hog_reports.h"
#include "tools/kestrove-bt-peripheral/hog_values.h"

namespace kestrove::btperipheral {
namespace {

using Bytes = std::vector<uint8_t>;

// Multi-byte fields go low byte first: vendor 0x0A5C becomes 5C 0A, product 0x4502 becomes 02 45
// and version 0x0100 becomes 00 01. The leading 0x02 of the PnP ID says that the vendor id comes
// from the USB numbering. HID Information starts with the HID version 0x0111 as 11 01, then
// country code 0 and the flags.
TEST(HogValues, CharacteristicValuesAreLittleEndianWithTheirFixedFields) {
    EXPECT_EQ(PnpIdValue(0x0A5C, 0x4502, 0x0100), (Bytes{0x02, 0x5C, 0x0A, 0x02, 0x45, 0x00, 0x01}));
    EXPECT_EQ(ReportReferenceValue(0xB1, ReportType::Input), (Bytes{0xB1, 0x01}));
    EXPECT_EQ(ReportReferenceValue(0xB2, ReportType::Output), (Bytes{0xB2, 0x02}));
    EXPECT_EQ(HidInformationValue(), (Bytes{0x11, 0x01, 0x00, 0x02}));
}

// A firmware answering each command report with input report 0xB1 carrying its first data byte back;
// 0x7E reboots it, 0x7F cuts its power.
struct Fixture {
    std::vector<Bytes> requests;
    std::vector<std::pair<uint8_t, Bytes>> notified;
    // Set to false, it makes the notify callback refuse every value, as when no host has
    // subscribed.
    bool listening = true;
    // The callback's result tells the device whether the answer left: false is counted in
    // lostAnswers, true in answers. It captures this, so a fixture must stay where it was built
    // and not be copied or moved.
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
                // The reboot and the power cut return before the answer is built, so these two
                // commands leave nothing in notified.
                if (data[1] == 0x7E) return channel.Reboot(500);
                if (data[1] == 0x7F) return channel.PowerCut();
                Bytes answer(42, 0);
                answer[0] = 0xB1;
                answer[1] = data[1];
                channel.SendInputReport(answer.data(), answer.size());
            },
            [] {});
        HidpOptions options;
        // Added to the time at which the link goes down: a link taken down at 10 brings the device
        // back at 1010.
        options.powerCutAwayMs = 1000;
        device = std::make_unique<HidpDevice>(firmware, reports, options);
        // The device takes reports in its constructor, so reports can learn of the device only
        // afterwards. This has to come before the first WriteOutput, which reaches the firmware
        // through that pointer.
        reports.SetDevice(device.get());
        device->PowerUp(0);
        device->LinkUp(0);
    }
};

Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// 41 bytes are a 42-byte report without its id: on LE the id stands in the Report Reference
// descriptor and not in the value.
Bytes Data(uint8_t first) {
    Bytes value(41, 0);
    value[0] = first;
    return value;
}

TEST(HogReports, AnOutputReportWriteReachesTheFirmwareWithItsIdAndTheAnswerIsNotifiedWithout) {
    Fixture f;
    // The written value has no id; the firmware must see B2 11 00..., 42 bytes in all. It answers
    // B1 11 00..., and the callback gets the id 0xB1 apart from the 41 bytes that start with 0x11.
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
    // The second argument picks the direction, true for input and false for output. Report 0x01
    // has carried nothing yet, so its value is empty.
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
    // The firmware does answer here; the refusal comes from the callback, so the answer moves from
    // one counter to the other instead of counting in both.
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
    // The device is away from 10 to 1010, so this write at 20 is dropped. The single request
    // counted below is the 0x7F command itself.
    f.reports.WriteOutput(0xB2, Data(0x11), 20);
    EXPECT_EQ(f.requests.size(), 1u);
    EXPECT_TRUE(f.notified.empty());
    f.device->RunDue(1010);
    EXPECT_TRUE(f.device->Running());
}

TEST(HogReports, ARebootAnswersFirstThenDropsTheLinkAndComesBackAfterItsAwayTime) {
    Fixture f;
    f.reports.WriteOutput(0xB2, Data(0x11), 0);
    // The reboot taken at 100 keeps the link for the default leave delay of 100 ms, so the drop is
    // due at 200. The 500 ms away time runs from LinkDown at 200: at 699 the device is still down,
    // at 700 it is up.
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

// The table over ATT, as BlueZ's HOG finds it: the report characteristics by their references, the
// command output report written with a Write Command, its answer notified once the host enabled it.
struct AttFixture {
    LeIdentity identity;
    std::vector<Bytes> requests;
    // Both pointers stay null until the constructor has built the table and the server. The notify
    // callback below uses them without a check, so no report may be answered before they are set.
    AttServer* server = nullptr;
    HogAttributes* attributes = nullptr;
    std::vector<Bytes> sent;
    // Notification gives an empty PDU while the host has not enabled notifications for that
    // handle. Returning false then makes the device count the answer as lost.
    HogReports reports{[this](uint8_t id, const Bytes& value) {
        const Bytes pdu = server->Notification(attributes->InputHandle(id), value);
        if (!pdu.empty()) sent.push_back(pdu);
        return !pdu.empty();
    }};
    std::unique_ptr<HidpDevice> device;
    std::unique_ptr<HogAttributes> table;
    // Declared after the table whose database it is given, so it is destroyed first; the order of
    // these members matters.
    std::unique_ptr<AttServer> att;

    AttFixture() {
        identity.name = "Kestrove Remote";
        identity.reportDescriptor.assign(120, 0x05);
        identity.vendorId = 0x0A5C;
        identity.productId = 0x4502;
        auto firmware = MakeFunctionResponder(
            [this](const uint8_t* data, size_t length, ReportChannel& channel) {
                requests.emplace_back(data, data + length);
                Bytes answer(42, 0);
                answer[0] = 0xB1;
                answer[1] = data[1];
                channel.SendInputReport(answer.data(), answer.size());
            },
            [] {});
        device = std::make_unique<HidpDevice>(firmware, reports, HidpOptions{});
        reports.SetDevice(device.get());
        table = std::make_unique<HogAttributes>(identity, reports, [] { return uint64_t(5); });
        att = std::make_unique<AttServer>(table->Database());
        attributes = table.get();
        server = att.get();
        device->PowerUp(0);
        device->LinkUp(0);
        att->StartLink("host");
        // Asks for an MTU of 0x0205, 517 bytes. ATT starts at 23, too little for what the tests
        // expect in one PDU: a notification of a 41-byte value takes 44 bytes, and the report
        // descriptor has 120.
        att->Handle({ATT_EXCHANGE_MTU_REQ, 0x05, 0x02});
    }

    // Every (handle, type) of a Find Information walk over the whole table.
    std::vector<std::pair<uint16_t, uint16_t>> Discover() {
        std::vector<std::pair<uint16_t, uint16_t>> found;
        uint16_t start = 1;
        for (;;) {
            // One response holds only as many attributes as fit the MTU, so the walk asks again
            // from the handle after the last one found. Any other opcode, such as the error
            // response past the last attribute, ends it.
            const Bytes answer =
                att->Handle({ATT_FIND_INFORMATION_REQ, uint8_t(start), uint8_t(start >> 8), 0xFF, 0xFF});
            if (answer[0] != ATT_FIND_INFORMATION_RSP) return found;
            // After the opcode and the format byte come pairs of four bytes, handle and 16-bit
            // UUID, both low byte first. The loop reads that format only; 128-bit UUIDs would need
            // a different step.
            for (size_t i = 2; i + 4 <= answer.size(); i += 4)
                found.emplace_back(uint16_t(answer[i] | answer[i + 1] << 8),
                                   uint16_t(answer[i + 2] | answer[i + 3] << 8));
            start = uint16_t(found.back().first + 1);
        }
    }

    Bytes Read(uint16_t handle) { return att->Handle({ATT_READ_REQ, uint8_t(handle), uint8_t(handle >> 8)}); }

    // The value handle of the report characteristic whose reference is (id, type): the last report value
    // before that reference.
    uint16_t ReportHandle(uint8_t id, ReportType type) {
        uint16_t value = 0;
        for (const auto& [handle, uuid] : Discover()) {
            if (uuid == UUID_REPORT) value = handle;
            if (uuid == UUID_REPORT_REFERENCE && Read(handle) == Bytes{ATT_READ_RSP, id, uint8_t(type)}) return value;
        }
        // ATT reserves handle 0, so it can stand for "not found".
        return 0;
    }
};

TEST(HogAttributes, TheServicesAreGapDeviceInformationAndHid) {
    AttFixture f;
    // Asks for the primary services, type 0x2800, over all handles. The response is two header
    // bytes and then six for each service: first handle, last handle, UUID. The UUIDs therefore
    // stand at 6, 12 and 18, and the last handle of the third service at 16.
    const Bytes services = f.att->Handle({ATT_READ_BY_GROUP_TYPE_REQ, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28});
    ASSERT_EQ(services.size(), 2u + 3 * 6);
    EXPECT_EQ(Bytes(services.begin() + 6, services.begin() + 8), (Bytes{0x00, 0x18}));
    EXPECT_EQ(Bytes(services.begin() + 12, services.begin() + 14), (Bytes{0x0A, 0x18}));
    EXPECT_EQ(Bytes(services.begin() + 18, services.begin() + 20), (Bytes{0x12, 0x18}));
    const uint16_t hidEnd = uint16_t(services[16] | services[17] << 8);
    EXPECT_EQ(hidEnd, f.table->Database().LastHandle());

    // A Read By Type response has the opcode, the entry length and a two-byte handle before the
    // value, hence the offset of 4 in this check and the next two.
    const Bytes name = f.att->Handle({ATT_READ_BY_TYPE_REQ, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x2A});
    EXPECT_EQ(std::string(name.begin() + 4, name.end()), "Kestrove Remote");
    const Bytes pnp = f.att->Handle({ATT_READ_BY_TYPE_REQ, 0x01, 0x00, 0xFF, 0xFF, 0x50, 0x2A});
    EXPECT_EQ(Bytes(pnp.begin() + 4, pnp.end()), PnpIdValue(0x0A5C, 0x4502, 0x0100));
    const Bytes map = f.att->Handle({ATT_READ_BY_TYPE_REQ, 0x01, 0x00, 0xFF, 0xFF, 0x4B, 0x2A});
    EXPECT_EQ(Bytes(map.begin() + 4, map.end()), f.identity.reportDescriptor);
}

TEST(HogAttributes, EachReportHasItsReferenceAndOnlyInputReportsAConfiguration) {
    AttFixture f;
    const auto all = f.Discover();
    for (const auto& [id, type] : std::vector<std::pair<uint8_t, ReportType>>{
             {0x01, ReportType::Input}, {0xB1, ReportType::Input}, {0xB2, ReportType::Output}}) {
        const uint16_t handle = f.ReportHandle(id, type);
        ASSERT_NE(handle, 0) << int(id);
        // For the output report this demands that InputHandle does not return its handle, which
        // would send notifications from the wrong characteristic.
        EXPECT_EQ(handle == f.attributes->InputHandle(id), type == ReportType::Input) << int(id);
        // The walk starts at handle 1 and all is indexed from 0, so all[handle] is the attribute
        // with handle + 1: for handle 5, all[4] is the value itself and all[5] the one after it.
        // This holds only while the handles have no gaps.
        const bool configured = all[handle].second == UUID_CLIENT_CONFIGURATION;  // the attribute after it
        EXPECT_EQ(configured, type == ReportType::Input) << int(id);
    }
}

TEST(HogAttributes, AnOutputReportWrittenOverAttIsAnsweredByANotificationOnceEnabled) {
    AttFixture f;
    const uint16_t output = f.ReportHandle(0xB2, ReportType::Output);
    const uint16_t input = f.ReportHandle(0xB1, ReportType::Input);
    Bytes write{ATT_WRITE_CMD, uint8_t(output), uint8_t(output >> 8)};
    const Bytes data = Data(0x11);
    write.insert(write.end(), data.begin(), data.end());

    // A Write Command has no response, so an empty result does not show whether the write was
    // taken; the request count does.
    EXPECT_TRUE(f.att->Handle(write).empty());
    ASSERT_EQ(f.requests.size(), 1u);
    EXPECT_EQ(f.requests[0][0], 0xB2);
    EXPECT_TRUE(f.sent.empty());  // nobody listens yet: lost
    EXPECT_EQ(f.device->Stats().lostAnswers, 1u);

    // Relies on the configuration descriptor standing right after the input report's value, as the
    // test above demands.
    const uint16_t configuration = uint16_t(input + 1);
    // The value 01 00 is 0x0001 low byte first; bit 0 turns notifications on.
    EXPECT_EQ(f.att->Handle({ATT_WRITE_REQ, uint8_t(configuration), uint8_t(configuration >> 8), 0x01, 0x00}),
              Bytes{ATT_WRITE_RSP});
    f.att->Handle(write);
    ASSERT_EQ(f.sent.size(), 1u);
    // The lost first answer is not sent later: the one PDU belongs to the second write. It holds
    // opcode, handle and the 41 data bytes, with no report id.
    Bytes expected{ATT_HANDLE_VALUE_NTF, uint8_t(input), uint8_t(input >> 8)};
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(f.sent[0], expected);
    // A read of the input report gives its last value.
    EXPECT_EQ(f.Read(input), Join(Bytes{ATT_READ_RSP}, data));
}

TEST(HogAttributes, TheProtocolModeTakesReportAndBootOnly) {
    AttFixture f;
    uint16_t mode = 0;
    for (const auto& [handle, uuid] : f.Discover())
        if (uuid == UUID_PROTOCOL_MODE) mode = handle;
    ASSERT_NE(mode, 0);
    EXPECT_EQ(f.Read(mode), (Bytes{ATT_READ_RSP, 0x01}));
    // The high byte of the handle is written as 0, which is right only while the attribute stands
    // below handle 256.
    f.att->Handle({ATT_WRITE_CMD, uint8_t(mode), 0x00, 0x00});
    EXPECT_EQ(f.Read(mode), (Bytes{ATT_READ_RSP, 0x00}));
    // 0x07 is neither boot (0) nor report (1). A Write Command brings back no error, so only the
    // read shows that the value stayed at 0.
    f.att->Handle({ATT_WRITE_CMD, uint8_t(mode), 0x00, 0x07});
    EXPECT_EQ(f.Read(mode), (Bytes{ATT_READ_RSP, 0x00}));
}

}  // namespace
}  // namespace kestrove::btperipheral

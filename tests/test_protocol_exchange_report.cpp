// SPDX-License-Identifier: MIT
// ExchangeReport against the emulated platform: one write, at most one read, four results.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "emulator/device_presets.h"
#include "emulator/emulated_platform.h"
#include "emulator/function_responder.h"
#include "hid/hid_device.h"
#include "protocol/report.h"
#include "protocol/result_codes.h"

namespace kestrove {
namespace {

// Index of the collection that carries requests and answers, as the platform's records and queues
// use it. It is not a command byte.
constexpr size_t COMMAND = 1;
using Buffer = std::array<uint8_t, REPORT_BUFFER_SIZE>;

Buffer Filled(uint8_t value) {
    Buffer b;
    b.fill(value);
    return b;
}

Buffer Request(uint8_t command) {
    Buffer b{};
    // Byte 0 stays zero so that the tests can see the exchange put the report id there itself.
    b[1] = command;
    b[2] = 0x11;
    // A mark far behind the command byte, so a request that is cut short or shifted fails the
    // comparison in the round trip test.
    b[41] = 0x99;
    return b;
}

// Answers every request with 0xB1, the command, then 0xA0 + n for bytes 2..41.
void Answer(const uint8_t* data, size_t, ReportChannel& channel) {
    uint8_t answer[42];
    answer[0] = REPORT_ID_ANSWER;
    // Echoing the command shows which request an answer belongs to. The late answer test depends
    // on it.
    answer[1] = data[1];
    for (int i = 2; i < 42; ++i) answer[i] = static_cast<uint8_t>(0xA0 + i);
    channel.SendInputReport(answer, sizeof answer);
}

class ExchangeReportTest : public ::testing::Test {
protected:
    void Connect(FunctionResponder::OnReport onReport) {
        id = platform.Attach(MakeCommandDevice(0x0A5C, 0x4502, 0x0001, 0x0003, MakeFunctionResponder(onReport)));
        ASSERT_TRUE(FindDevice(device, ""));
        // Drops what the search for the device may have recorded, so the counts in the tests cover
        // the exchanges alone. It comes after FindDevice for that reason.
        platform.ClearRecords();
    }

    // Comes before the device because the device is initialised from it.
    EmulatedPlatform platform;
    CHidDevice device{platform};
    EmulatedPlatform::DeviceId id = 0;
};

TEST_F(ExchangeReportTest, NotConnectedSendsNothingAndTouchesNothing) {
    Connect(Answer);
    // The device was found and opened first, so the flag alone has to stop the exchange.
    device.m_bConnected = 0;
    Buffer request = Request(0x25);
    Buffer answer = Filled(0x5A);
    EXPECT_EQ(ExchangeReport(device, request.data(), answer.data()), RESULT_NOT_CONNECTED);
    EXPECT_EQ(answer, Filled(0x5A));
    EXPECT_EQ(request[0], 0x00);  // not even the report id is set
    EXPECT_EQ(platform.WriteCount(), 0u);
    EXPECT_EQ(platform.ReadCount(), 0u);
    EXPECT_EQ(platform.NowMs(), 0u);
}

TEST_F(ExchangeReportTest, RoundTripSendsTheRequestAndReturnsTheAnswer) {
    Connect(Answer);
    Buffer request = Request(0x25);
    // Filled with 0xFF so that the zeros expected beyond REPORT_LENGTH prove the exchange cleared
    // the whole buffer and did not just copy the answer over it.
    Buffer answer = Filled(0xFF);
    ASSERT_EQ(ExchangeReport(device, request.data(), answer.data()), RESULT_OK);

    auto written = platform.OutputReports();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].collection, COMMAND);
    ASSERT_EQ(written[0].data.size(), REPORT_LENGTH);
    EXPECT_EQ(written[0].data[0], REPORT_ID_REQUEST);  // set by the exchange itself
    EXPECT_EQ(request[0], REPORT_ID_REQUEST);
    // Starts at byte 1 because byte 0 was zero when the request was made and is checked on its own
    // above.
    EXPECT_TRUE(std::equal(written[0].data.begin() + 1, written[0].data.end(), request.begin() + 1));

    EXPECT_EQ(answer[0], REPORT_ID_ANSWER);
    EXPECT_EQ(answer[1], 0x25);
    for (size_t i = 2; i < REPORT_LENGTH; ++i) EXPECT_EQ(answer[i], 0xA0 + i) << i;
    for (size_t i = REPORT_LENGTH; i < REPORT_BUFFER_SIZE; ++i) EXPECT_EQ(answer[i], 0) << i;

    // Comparing with a list of one element checks the limit and the number of transfers at once.
    EXPECT_EQ(platform.WriteLimits(), std::vector<uint32_t>{WRITE_TIMEOUT_MS});
    EXPECT_EQ(platform.ReadLimits(), std::vector<uint32_t>{READ_TIMEOUT_MS});
    // The values themselves are fixed here too, since comparing the constants with the recorded
    // limits would still pass if a constant changed.
    EXPECT_EQ(WRITE_TIMEOUT_MS, 2000u);
    EXPECT_EQ(READ_TIMEOUT_MS, 1000u);
    EXPECT_EQ(platform.NowMs(), 0u);
}

// How each transfer outcome condenses into a result, and what the answer buffer holds afterwards.
TEST_F(ExchangeReportTest, TransferFailuresAndTimeOuts) {
    // Silent differs from a read that is made to time out: the device takes the request and sends
    // nothing, so the time-out comes from the empty queue. The transfer result in that row is not
    // used to set up a fault.
    enum class Where { Write, Read, Silent };
    struct Case {
        const char* name;
        Where where;
        TransferResult how;
        int result;
        size_t reads;
        uint64_t clockMs;  // virtual time the exchange took
    };
    const Case cases[] = {
        {"write times out", Where::Write, TransferResult::TimedOut, RESULT_TIMEOUT, 0, 2000},
        {"write fails", Where::Write, TransferResult::Failed, RESULT_UNKNOWN_ERROR, 0, 0},
        {"read times out", Where::Read, TransferResult::TimedOut, RESULT_TIMEOUT, 1, 1000},
        {"read fails", Where::Read, TransferResult::Failed, RESULT_UNKNOWN_ERROR, 1, 0},
        {"device never answers", Where::Silent, TransferResult::TimedOut, RESULT_TIMEOUT, 1, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh platform and device for each case, so the clock and the transfer numbers start
        // again. No records are cleared here, so the exact lists below also need the search itself
        // to make no write or read.
        EmulatedPlatform local;
        CHidDevice record(local);
        auto responder = c.where == Where::Silent ? MakeFunctionResponder([](const uint8_t*, size_t, ReportChannel&) {})
                                                  : MakeFunctionResponder(Answer);
        local.Attach(MakeCommandDevice(0x0A5C, 0x4502, 0x0001, 0x0003, responder));
        ASSERT_TRUE(FindDevice(record, ""));
        // The 1 picks the first write, which is the one the exchange makes.
        if (c.where == Where::Write) local.FailWrite(1, c.how);
        if (c.where == Where::Read) local.FailRead(1, c.how);

        Buffer request = Request(0x24);
        Buffer answer = Filled(0x5A);
        EXPECT_EQ(ExchangeReport(record, request.data(), answer.data()), c.result);
        EXPECT_EQ(local.WriteLimits(), std::vector<uint32_t>{2000});
        // A list of as many limits as reads are expected, which is empty when the write already
        // failed: no read follows a failed write.
        EXPECT_EQ(local.ReadLimits(), std::vector<uint32_t>(c.reads, 1000));
        EXPECT_EQ(local.NowMs(), c.clockMs);
        // The answer buffer is prepared between the two transfers. A failed write therefore leaves
        // the caller's 0x5A bytes, while a failed read leaves zeros with the answer id in front,
        // so a set id is no sign that an answer came.
        if (c.where == Where::Write) {
            EXPECT_EQ(answer, Filled(0x5A));
        } else {
            Buffer cleared{};
            cleared[0] = REPORT_ID_ANSWER;
            EXPECT_EQ(answer, cleared);
        }
    }
}

TEST_F(ExchangeReportTest, AnswerWithAnotherReportIdIsAccepted) {
    Connect([](const uint8_t* data, size_t, ReportChannel& channel) {
        uint8_t other[42] = {0x05, data[1], 0x77};
        channel.SendInputReport(other, sizeof other);
    });
    Buffer request = Request(0x40);
    Buffer answer = Filled(0xEE);
    EXPECT_EQ(ExchangeReport(device, request.data(), answer.data()), RESULT_OK);
    // The id that arrived replaces the one put there before the read, and the exchange still
    // reports success. A caller that cares about the id must compare it.
    EXPECT_EQ(answer[0], 0x05);
    EXPECT_EQ(answer[1], 0x40);
    EXPECT_EQ(answer[2], 0x77);
    for (size_t i = 3; i < REPORT_BUFFER_SIZE; ++i) EXPECT_EQ(answer[i], 0) << i;
}

TEST_F(ExchangeReportTest, ShortAnswerLeavesTheRestZero) {
    Connect([](const uint8_t* data, size_t, ReportChannel& channel) {
        uint8_t shortAnswer[3] = {REPORT_ID_ANSWER, data[1], 0x01};
        channel.SendInputReport(shortAnswer, sizeof shortAnswer);
    });
    Buffer request = Request(0x26);
    Buffer answer = Filled(0xFF);
    // Three bytes count as a full success, and the length is not reported. Missing bytes read as
    // zero, so a decoder cannot tell them from zeros that were sent.
    EXPECT_EQ(ExchangeReport(device, request.data(), answer.data()), RESULT_OK);
    EXPECT_EQ(answer[2], 0x01);
    for (size_t i = 3; i < REPORT_BUFFER_SIZE; ++i) EXPECT_EQ(answer[i], 0) << i;
}

TEST_F(ExchangeReportTest, LateAnswerIsTakenByTheNextExchange) {
    Connect(Answer);
    platform.FailRead(1, TransferResult::TimedOut);  // the answer to 0x24 arrives too late
    Buffer first = Request(0x24), second = Request(0x25), answer{};
    EXPECT_EQ(ExchangeReport(device, first.data(), answer.data()), RESULT_TIMEOUT);
    // The device did answer; just the read was made to time out. The report stays queued because
    // nothing discards it after the failure.
    EXPECT_EQ(platform.QueuedInputReports(id, COMMAND), 1u);

    EXPECT_EQ(ExchangeReport(device, second.data(), answer.data()), RESULT_OK);
    EXPECT_EQ(answer[1], 0x24);  // not compared with the request
    // Still one: the second request adds its own answer while the read takes the older one. The
    // exchanges stay one answer behind, so a caller that goes on after a time-out must allow for
    // it.
    EXPECT_EQ(platform.QueuedInputReports(id, COMMAND), 1u);
    EXPECT_EQ(platform.WriteCount(), 2u);
    EXPECT_EQ(platform.ReadCount(), 2u);
}

TEST_F(ExchangeReportTest, KeyPressOnAnotherCollectionIsNeverTheAnswer) {
    Connect(Answer);
    // Queued before the exchange begins, so it would come first if both collections shared a
    // queue.
    ASSERT_TRUE(platform.InjectInputReport(id, {0x01, 0x00, 0x00, 0x04}));
    Buffer request = Request(0x25), answer{};
    EXPECT_EQ(ExchangeReport(device, request.data(), answer.data()), RESULT_OK);
    EXPECT_EQ(answer[0], REPORT_ID_ANSWER);
    EXPECT_EQ(answer[1], 0x25);
}

TEST_F(ExchangeReportTest, VanishedDeviceFailsAtOnce) {
    Connect(Answer);
    // The device record is not told and still counts as connected, so the exchange does try the
    // write. That fails at once, before the answer buffer is prepared and without waiting out the
    // limit.
    platform.Detach(id);
    Buffer request = Request(0x25);
    Buffer answer = Filled(0x5A);
    EXPECT_EQ(ExchangeReport(device, request.data(), answer.data()), RESULT_UNKNOWN_ERROR);
    EXPECT_EQ(answer, Filled(0x5A));
    EXPECT_EQ(platform.NowMs(), 0u);
    EXPECT_EQ(platform.ReadCount(), 0u);
}

TEST_F(ExchangeReportTest, DeviceLostAfterTheRequestFailsTheReadAtOnce) {
    Connect(Answer);
    // The request is delivered and recorded, then the device is gone. The caller gets the same
    // result as for a failed write, though the command may have reached the device.
    platform.CutPowerAtWrite(1, PowerCutPoint::AfterRequest);
    Buffer request = Request(0x31), answer = Filled(0x5A);
    EXPECT_EQ(ExchangeReport(device, request.data(), answer.data()), RESULT_UNKNOWN_ERROR);
    EXPECT_EQ(platform.OutputReports().size(), 1u);
    EXPECT_EQ(platform.ReadCount(), 1u);
    EXPECT_EQ(platform.NowMs(), 0u);
    // Shows that the buffer was prepared before the read, in contrast to the vanished device
    // above, where it kept its contents.
    EXPECT_EQ(answer[0], REPORT_ID_ANSWER);
}

TEST_F(ExchangeReportTest, ConnectedWithoutAnOpenHandleSendsNothing) {
    // Attached by hand because Connect insists that the search succeeds, and here it has to fail.
    id = platform.Attach(MakeCommandDevice(0x0A5C, 0x4502, 0x0001, 0x0003, MakeFunctionResponder(Answer)));
    InterfaceFaults faults;
    faults.openReadWrite = true;
    platform.SetFaults(id, COMMAND, faults);
    ASSERT_FALSE(FindDevice(device, ""));  // listed and connected, but not opened
    ASSERT_EQ(device.m_bConnected, 1);

    Buffer request = Request(0x25), answer = Filled(0x5A);
    // The connected flag alone is not enough to send. Without an open handle the exchange fails
    // with no write recorded and no misuse of a handle counted, and the answer buffer keeps its
    // contents.
    EXPECT_EQ(ExchangeReport(device, request.data(), answer.data()), RESULT_UNKNOWN_ERROR);
    EXPECT_EQ(answer, Filled(0x5A));
    EXPECT_EQ(platform.WriteCount(), 0u);
    EXPECT_EQ(platform.HandleMisuseCount(), 0u);
}

TEST_F(ExchangeReportTest, OneExchangeIsOneWriteAndOneRead) {
    // Counted by the device itself, so the test compares what arrived with what the platform says
    // was written.
    int requests = 0;
    Connect([&requests](const uint8_t* data, size_t length, ReportChannel& channel) {
        ++requests;
        Answer(data, length, channel);
    });
    Buffer request = Request(0x29), answer{};
    // The same request buffer serves three times, as the exchange changes nothing in it but the
    // id.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(ExchangeReport(device, request.data(), answer.data()), RESULT_OK);
    EXPECT_EQ(requests, 3);
    EXPECT_EQ(platform.WriteCount(), 3u);
    EXPECT_EQ(platform.ReadCount(), 3u);
    // An empty queue shows that each answer was taken by its own exchange and none is left for a
    // later one.
    EXPECT_EQ(platform.QueuedInputReports(id, COMMAND), 0u);
}

}  // namespace
}  // namespace kestrove

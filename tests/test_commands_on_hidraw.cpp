// SPDX-License-Identifier: MIT
// The device commands over the Linux layer's read path, answered by a device that sends anything:
// every answer length and many contents, each behind a report of another collection. Whatever comes,
// a command ends with a result code and writes nothing beyond its outputs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hid/hid_device.h"
#include "hid/linux/linux_hid_platform.h"
#include "protocol/commands.h"
#include "protocol/report.h"
#include "protocol/result_codes.h"

namespace kestrove {
namespace {

using Bytes = std::vector<uint8_t>;

HidCollectionInfo CommandCollection() {
    HidCollectionInfo c;
    c.usagePage = 0xFF00;
    c.usage = 0x0001;
    c.inputReportByteLength = 42;
    c.outputReportByteLength = 42;
    c.inputReportIds = {0xB1};
    c.outputReportIds = {0xB2};
    return c;
}

// A socket pair standing in for the hidraw node; the test plays the device on the other end.
class HostileDevice : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
        device_ = fds[1];
        // Room for the longest answers queued ahead of a command.
        const int size = 1 << 20;
        ::setsockopt(device_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        ASSERT_EQ(::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK), 0);  // as a hidraw node is opened
        const HidHandle handle = platform_.AdoptReadWrite(fds[0], CommandCollection(), true);
        ASSERT_NE(handle, INVALID_HID_HANDLE);
        record_.SetWorkingHandle(handle);
        record_.m_bConnected.store(1);
    }
    void TearDown() override {
        record_.SetWorkingHandle(INVALID_HID_HANDLE);
        if (device_ >= 0) ::close(device_);
    }

    // The device's answer to the next request, sent before it: a report of another collection, then
    // the answer itself (id 0xB1 and what follows).
    void Answer(const Bytes& answer) {
        const Bytes keyPress = {0x01, 0x00, 0x04, 0x1B, 0x9B};
        ASSERT_EQ(::send(device_, keyPress.data(), keyPress.size(), MSG_DONTWAIT), ssize_t(keyPress.size()));
        ASSERT_EQ(::send(device_, answer.data(), answer.size(), MSG_DONTWAIT), ssize_t(answer.size()));
    }
    // The requests the device received since the last call.
    size_t TakeRequests() {
        size_t n = 0;
        uint8_t buffer[128];
        while (::recv(device_, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) ++n;
        return n;
    }

    hidraw::LinuxHidPlatform platform_;
    CHidDevice record_{platform_};
    int device_ = -1;
};

// Answers of every length from 1 to 64 bytes, and two far longer, in several contents.
std::vector<Bytes> HostileAnswers() {
    std::mt19937 random(13);
    std::vector<Bytes> answers;
    std::vector<size_t> lengths;
    for (size_t n = 1; n <= 64; ++n) lengths.push_back(n);
    lengths.push_back(100);
    lengths.push_back(4096);
    for (size_t length : lengths) {
        for (int content = 0; content < 5; ++content) {
            Bytes a(length);
            for (size_t i = 0; i < length; ++i) {
                switch (content) {
                    case 0: a[i] = 0x00; break;
                    case 1: a[i] = 0xFF; break;
                    case 2: a[i] = 0x1B; break;  // escape bytes where the texts are
                    case 3: a[i] = static_cast<uint8_t>(random()); break;
                    default: a[i] = static_cast<uint8_t>(i); break;
                }
            }
            a[0] = REPORT_ID_ANSWER;
            answers.push_back(a);
        }
    }
    return answers;
}

bool IsResultCode(int code) { return code >= RESULT_OK && code <= 12; }

constexpr uint8_t GUARD = 0xA5;

TEST_F(HostileDevice, EveryCommandEndsWithAResultAndStaysInsideItsOutputs) {
    size_t answered = 0;
    for (const Bytes& answer : HostileAnswers()) {
        SCOPED_TRACE("answer of " + std::to_string(answer.size()) +
                     " bytes, byte 1 = " + std::to_string(answer.size() > 1 ? answer[1] : -1));
        int code;

        Answer(answer);
        std::string name = "unchanged";
        code = GetDeviceName(record_, name);
        // Every answer is taken: a short one as if zero-filled, a long one cut to the report.
        ASSERT_EQ(code, RESULT_OK);
        std::string expected;
        for (size_t i = 2; i < REPORT_LENGTH && i < answer.size() && answer[i] != 0; ++i)
            expected += static_cast<char>(answer[i]);
        EXPECT_EQ(name, expected);

        Answer(answer);
        std::string number = "n", build = "b";
        ASSERT_EQ(GetDeviceVersion(record_, number, build), RESULT_OK);
        EXPECT_GE(number.size(), 3u);
        EXPECT_LE(number.size(), 4u);
        EXPECT_LE(build.size(), 8u);

        Answer(answer);
        uint32_t nvmSize = 0;
        uint16_t deviceId = 0;
        std::array<uint8_t, 6 + 2> address;
        address.fill(GUARD);
        uint8_t battery = 0;
        code = GetDeviceInfo(record_, nvmSize, deviceId, address.data() + 1, battery);
        ASSERT_TRUE(IsResultCode(code) && code != RESULT_TIMEOUT) << code;
        EXPECT_EQ(address.front(), GUARD);
        EXPECT_EQ(address.back(), GUARD);

        Answer(answer);
        std::array<uint8_t, BLOCK_SIZE + 2> block;
        block.fill(GUARD);
        code = ReadBlock(record_, 0x1000, BLOCK_SIZE, block.data() + 1);
        ASSERT_TRUE(IsResultCode(code) && code != RESULT_TIMEOUT) << code;
        EXPECT_EQ(block.front(), GUARD);
        EXPECT_EQ(block.back(), GUARD);

        const uint8_t data[BLOCK_SIZE] = {1, 2, 3};
        Answer(answer);
        ASSERT_TRUE(IsResultCode(WriteBlock(record_, 0x1000, data, BLOCK_SIZE)));
        Answer(answer);
        ASSERT_TRUE(IsResultCode(SendControl(record_, CONTROL_ENTER_FAST_UPDATE)));
        Answer(answer);
        ASSERT_TRUE(IsResultCode(EraseFlash(record_, 1)));

        // One request per command, and every queued report taken: nothing is left for the next.
        EXPECT_EQ(TakeRequests(), 7u);
        Bytes probe(REPORT_BUFFER_SIZE, 0);
        EXPECT_EQ(platform_.Read(record_.WorkingHandle()->Get(), probe.data(), REPORT_LENGTH, 0),
                  TransferResult::TimedOut);
        ++answered;
    }
    EXPECT_EQ(answered, 66u * 5u);
}

}  // namespace
}  // namespace kestrove

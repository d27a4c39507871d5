// SPDX-License-Identifier: MIT
// One overlapped transfer with a time limit, on an overlapped named pipe standing in for a device
// handle: a message written at the other end completes a read that is pending. The moment between a
// wait that timed out and the cancel is reached by ending a transfer as if its wait had timed out.
#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <atomic>
#include <string>

#include "hid/windows/overlapped_transfer.h"
#include "hid/windows/win_handles.h"

namespace kestrove::winhid {
namespace {

constexpr size_t REPORT = 42;
using Report = std::array<uint8_t, REPORT>;

Report Numbered(uint8_t first) {
    Report report{};
    for (size_t i = 0; i < REPORT; ++i) report[i] = static_cast<uint8_t>(first + i);
    return report;
}

// The device end (overlapped, as the program opens a device) and the other end, which sends reports.
struct Pipe {
    FileHandle device;
    FileHandle other;
};

Pipe MakePipe() {
    static std::atomic<int> made{0};
    const std::wstring name =
        L"\\\\.\\pipe\\kestrove-transfer-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(made++);
    Pipe pipe;
    pipe.device =
        FileHandle(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                    PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
    if (!pipe.device.Valid()) return pipe;
    pipe.other =
        FileHandle(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    return pipe;
}

bool Send(const Pipe& pipe, const Report& report) {
    DWORD written = 0;
    return WriteFile(pipe.other.Get(), report.data(), REPORT, &written, nullptr) && written == REPORT;
}

// A read started on the device end, still under way.
class PendingRead {
public:
    explicit PendingRead(HANDLE device) : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        record_.hEvent = event_.Get();
        started_ = !ReadFile(device, buffer_.data(), REPORT, nullptr, &record_) && GetLastError() == ERROR_IO_PENDING;
    }
    bool Pending() const { return started_; }
    OVERLAPPED& Record() { return record_; }
    const Report& Buffer() const { return buffer_; }

private:
    KernelObject event_;
    OVERLAPPED record_{};
    Report buffer_{};
    bool started_ = false;
};

TEST(WindowsOverlappedTransfer, AReportThatCameAfterTheLimitButBeforeTheCancelIsKept) {
    const Pipe pipe = MakePipe();
    ASSERT_TRUE(pipe.device.Valid() && pipe.other.Valid());
    PendingRead read(pipe.device.Get());
    ASSERT_TRUE(read.Pending());
    // The wait has timed out; the answer arrives before the cancel.
    ASSERT_TRUE(Send(pipe, Numbered(1)));
    EXPECT_EQ(EndTransfer(pipe.device.Get(), read.Record(), WAIT_TIMEOUT), TransferResult::Completed);
    EXPECT_EQ(read.Buffer(), Numbered(1));
}

TEST(WindowsOverlappedTransfer, ATimedOutReadIsCancelledAndTheNextReadTakesTheNextReport) {
    const Pipe pipe = MakePipe();
    ASSERT_TRUE(pipe.device.Valid() && pipe.other.Valid());
    {
        PendingRead read(pipe.device.Get());
        ASSERT_TRUE(read.Pending());
        EXPECT_EQ(EndTransfer(pipe.device.Get(), read.Record(), WAIT_TIMEOUT), TransferResult::TimedOut);
        EXPECT_EQ(read.Buffer(), Report{});
    }
    ASSERT_TRUE(Send(pipe, Numbered(7)));
    Report next{};
    EXPECT_EQ(Transfer(pipe.device.Get(), Direction::Read, next.data(), REPORT, 0), TransferResult::Completed);
    EXPECT_EQ(next, Numbered(7));
}

TEST(WindowsOverlappedTransfer, AFailedWaitEndsFailedEvenWhenTheTransferCompleted) {
    const Pipe pipe = MakePipe();
    ASSERT_TRUE(pipe.device.Valid() && pipe.other.Valid());
    PendingRead read(pipe.device.Get());
    ASSERT_TRUE(read.Pending());
    ASSERT_TRUE(Send(pipe, Numbered(3)));
    EXPECT_EQ(EndTransfer(pipe.device.Get(), read.Record(), WAIT_FAILED), TransferResult::Failed);
}

TEST(WindowsOverlappedTransfer, ReadsAndWritesWithinTheLimitComplete) {
    const Pipe pipe = MakePipe();
    ASSERT_TRUE(pipe.device.Valid() && pipe.other.Valid());
    Report out = Numbered(20);
    EXPECT_EQ(Transfer(pipe.device.Get(), Direction::Write, out.data(), REPORT, 0), TransferResult::Completed);
    Report echoed{};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(pipe.other.Get(), echoed.data(), REPORT, &got, nullptr));
    EXPECT_EQ(echoed, Numbered(20));

    ASSERT_TRUE(Send(pipe, Numbered(40)));
    Report in{};
    EXPECT_EQ(Transfer(pipe.device.Get(), Direction::Read, in.data(), REPORT, 0), TransferResult::Completed);
    EXPECT_EQ(in, Numbered(40));
    // Nothing more was sent: the next read ends at its limit.
    EXPECT_EQ(Transfer(pipe.device.Get(), Direction::Read, in.data(), REPORT, 0), TransferResult::TimedOut);
}

}  // namespace
}  // namespace kestrove::winhid

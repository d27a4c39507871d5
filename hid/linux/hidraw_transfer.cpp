// SPDX-License-Identifier: MIT
#include "hid/linux/hidraw_transfer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

namespace kestrove::hidraw {

namespace {

using Clock = std::chrono::steady_clock;

// A fixed end point on the steady clock. Retries share one time budget instead of restarting the
// timeout, and changes to the wall clock do not affect it.
class Deadline {
public:
    explicit Deadline(uint32_t timeoutMs) : end_(Clock::now() + std::chrono::milliseconds(timeoutMs)) {}

    // Whole milliseconds left, rounded up so poll never returns before the deadline.
    int RemainingMs() const {
        const auto left = end_ - Clock::now();
        if (left <= Clock::duration::zero()) return 0;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        // poll takes an int and a negative value means wait forever, so 3000000000 ms is capped at
        // INT_MAX.
        return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    }
    bool Passed() const { return Clock::now() >= end_; }

private:
    Clock::time_point end_;
};

enum class Wait { Ready, TimedOut, Failed };

// Until the descriptor takes a report.
Wait WaitForRoom(int fd, const Deadline& deadline) {
    for (;;) {
        pollfd p{fd, POLLOUT, 0};
        const int rc = ::poll(&p, 1, deadline.RemainingMs());
        if (rc < 0) {
            if (errno == EINTR) {
                if (deadline.Passed()) return Wait::TimedOut;
                continue;
            }
            return Wait::Failed;
        }
        if (rc == 0) return Wait::TimedOut;
        // Checked before POLLOUT because poll can report both at once, and then the error must
        // win.
        if (p.revents & (POLLNVAL | POLLERR | POLLHUP)) return Wait::Failed;
        if (p.revents & POLLOUT) return Wait::Ready;
        if (deadline.Passed()) return Wait::TimedOut;
    }
}

bool Retryable(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// A failed fstat counts as not a socket, so Write then uses plain write.
bool IsSocket(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

ReportStream::ReportStream(int fd, const InputReportFilter& filter)
    : fd_(fd), socket_(IsSocket(fd)), input_(fd, filter) {}

TransferResult ReportStream::Write(const uint8_t* data, size_t length, uint32_t timeoutMs) {
    const Deadline deadline(timeoutMs);
    for (;;) {
        switch (WaitForRoom(fd_, deadline)) {
            case Wait::TimedOut: return TransferResult::TimedOut;
            case Wait::Failed: return TransferResult::Failed;
            // Leaves only the switch; the transfer is tried below.
            case Wait::Ready: break;
        }
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that could end the
        // process. send works on sockets only, so other descriptors take write.
        const ssize_t n = socket_ ? ::send(fd_, data, length, MSG_NOSIGNAL | MSG_DONTWAIT) : ::write(fd_, data, length);
        // A report goes out whole or not at all: 20 of 42 bytes is a failure, and the rest is not
        // sent on.
        if (n >= 0) return static_cast<size_t>(n) == length ? TransferResult::Completed : TransferResult::Failed;
        if (!Retryable(errno)) return TransferResult::Failed;  // ENODEV, EIO, EPIPE, ...
        // Room can vanish between poll and the write; the loop then waits again within the same
        // deadline.
        if (deadline.Passed()) return TransferResult::TimedOut;
    }
}

TransferResult ReportStream::Read(uint8_t* data, size_t length, uint32_t timeoutMs) {
    return input_.Take(data, length, timeoutMs);
}

}  // namespace kestrove::hidraw

#include "hid/linux/hidraw_transfer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <vector>

namespace kestrove::hidraw {

namespace {

using Clock = std::chrono::steady_clock;

class Deadline {
public:
    explicit Deadline(uint32_t timeoutMs) : end_(Clock::now() + std::chrono::milliseconds(timeoutMs)) {}

    // Whole milliseconds left, rounded up so poll never returns before the deadline.
    int RemainingMs() const {
        const auto left = end_ - Clock::now();
        if (left <= Clock::duration::zero()) return 0;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    }
    bool Passed() const { return Clock::now() >= end_; }

private:
    Clock::time_point end_;
};

enum class Wait { Ready, TimedOut, Failed };

Wait WaitFor(int fd, short events, const Deadline& deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, deadline.RemainingMs());
        if (rc < 0) {
            if (errno == EINTR) {
                if (deadline.Passed()) return Wait::TimedOut;
                continue;
            }
            return Wait::Failed;
        }
        if (rc == 0) return Wait::TimedOut;
        if (p.revents & POLLNVAL) return Wait::Failed;
        // Reports the device sent before it went are still handed over (its last answer among them);
        // once the queue is empty, hang-up and error end the transfer.
        if ((events & POLLIN) && (p.revents & POLLIN)) return Wait::Ready;
        if (p.revents & (POLLERR | POLLHUP)) return Wait::Failed;
        if (p.revents & events) return Wait::Ready;
        if (deadline.Passed()) return Wait::TimedOut;
    }
}

bool Retryable(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

InputReportFilter InputReportFilter::ForCollection(const HidCollectionInfo& collection, bool numberedReports) {
    InputReportFilter filter;
    filter.numbered_ = numberedReports;
    if (numberedReports) {
        for (uint8_t id : collection.inputReportIds) filter.ids_.set(id);
    } else if (!collection.inputReportIds.empty()) {
        filter.ids_.set(0);
    }
    return filter;
}

InputReportFilter InputReportFilter::Numbered(std::initializer_list<uint8_t> ids) {
    InputReportFilter filter;
    filter.numbered_ = true;
    for (uint8_t id : ids) filter.ids_.set(id);
    return filter;
}

InputReportFilter InputReportFilter::Unnumbered() {
    InputReportFilter filter;
    filter.numbered_ = false;
    filter.ids_.set(0);
    return filter;
}

ReportStream::ReportStream(int fd) : fd_(fd), socket_(false) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) socket_ = S_ISSOCK(st.st_mode);
}

TransferResult ReportStream::Write(const uint8_t* data, size_t length, uint32_t timeoutMs) {
    const Deadline deadline(timeoutMs);
    for (;;) {
        switch (WaitFor(fd_, POLLOUT, deadline)) {
            case Wait::TimedOut:
                return TransferResult::TimedOut;
            case Wait::Failed:
                return TransferResult::Failed;
            case Wait::Ready:
                break;
        }
        const ssize_t n = socket_ ? ::send(fd_, data, length, MSG_NOSIGNAL | MSG_DONTWAIT) : ::write(fd_, data, length);
        if (n >= 0) return static_cast<size_t>(n) == length ? TransferResult::Completed : TransferResult::Failed;
        if (!Retryable(errno)) return TransferResult::Failed;  // ENODEV, EIO, EPIPE, ...
        if (deadline.Passed()) return TransferResult::TimedOut;
    }
}

TransferResult ReportStream::Read(const InputReportFilter& filter, uint8_t* data, size_t length, uint32_t timeoutMs) {
    const Deadline deadline(timeoutMs);
    // A numbered report is read whole into the scratch buffer first, so a discarded one never touches
    // the caller's buffer. An unnumbered one lands behind the 0 id byte.
    const size_t wanted = filter.IsNumbered() ? length : (length > 0 ? length - 1 : 0);
    const size_t capacity = std::max<size_t>(wanted, 1);
    uint8_t small[128];
    std::vector<uint8_t> large;
    uint8_t* scratch = small;
    if (capacity > sizeof small) {
        large.resize(capacity);
        scratch = large.data();
    }
    for (;;) {
        switch (WaitFor(fd_, POLLIN, deadline)) {
            case Wait::TimedOut:
                return TransferResult::TimedOut;
            case Wait::Failed:
                return TransferResult::Failed;
            case Wait::Ready:
                break;
        }
        const ssize_t n = ::read(fd_, scratch, capacity);
        if (n < 0) {
            if (!Retryable(errno)) return TransferResult::Failed;
            if (deadline.Passed()) return TransferResult::TimedOut;
            continue;
        }
        if (n == 0) return TransferResult::Failed;  // end of file: the other side is gone
        const size_t got = std::min(static_cast<size_t>(n), wanted);
        const bool passes = filter.Accepts(filter.IsNumbered() ? scratch[0] : 0);
        if (passes) {
            size_t at = 0;
            if (!filter.IsNumbered() && length > 0) data[at++] = 0;
            if (got > 0) std::memcpy(data + at, scratch, got);
            at += got;
            if (length > at) std::memset(data + at, 0, length - at);
            return TransferResult::Completed;
        }
        if (deadline.Passed()) return TransferResult::TimedOut;
    }
}

}  // namespace kestrove::hidraw

// SPDX-License-Identifier: MIT
#include "hid/linux/input_queue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace kestrove::hidraw {

namespace {

// The largest report a hidraw read can hand over (the kernel's HID buffer); longer ones do not exist.
constexpr size_t LARGEST_REPORT = 16384;

}  // namespace

InputQueue::InputQueue(int fd, const InputReportFilter& filter, size_t limit)
    : fd_(fd), filter_(filter), limit_(std::max<size_t>(limit, 1)), scratch_(LARGEST_REPORT) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (...) {
        ::close(wake_);
        throw;
    }
}

InputQueue::~InputQueue() {
    const uint64_t one = 1;
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {}
    thread_.join();
    ::close(wake_);
}

void InputQueue::Run() {
    for (;;) {
        bool gone;
        {
            std::lock_guard<std::mutex> guard(lock_);
            gone = gone_;
        }
        // Once the device has gone, only the end of the queue is waited for.
        pollfd fds[2] = {{gone ? -1 : fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            std::lock_guard<std::mutex> guard(lock_);
            gone_ = true;
            arrived_.notify_all();
            continue;
        }
        if (fds[1].revents) return;
        const short seen = fds[0].revents;
        if (!seen) continue;
        std::lock_guard<std::mutex> guard(lock_);
        if (seen & POLLNVAL)
            gone_ = true;
        else
            Drain();
        // Hang-up or error with nothing left to read: the device has gone.
        if (!(seen & POLLIN) && (seen & (POLLHUP | POLLERR))) gone_ = true;
        arrived_.notify_all();
    }
}

void InputQueue::Drain() {
    while (!gone_) {
        const ssize_t n = ::read(fd_, scratch_.data(), scratch_.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) gone_ = true;  // ENODEV, EIO, ...
            return;
        }
        if (n == 0) {  // end of file: the other side is gone
            gone_ = true;
            return;
        }
        Keep(scratch_.data(), static_cast<size_t>(n));
    }
}

void InputQueue::Keep(const uint8_t* report, size_t size) {
    if (!filter_.Accepts(filter_.IsNumbered() ? report[0] : 0)) {
        ++counts_.discarded;
        return;
    }
    std::vector<uint8_t> kept;
    kept.reserve(size + 1);
    if (!filter_.IsNumbered()) kept.push_back(0);
    kept.insert(kept.end(), report, report + size);
    while (reports_.size() >= limit_) {
        reports_.pop_front();
        ++counts_.dropped;
    }
    reports_.push_back(std::move(kept));
    ++counts_.kept;
}

TransferResult InputQueue::Take(uint8_t* data, size_t length, uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> guard(lock_);
    // What the node holds already is taken now, whether or not the thread has woken for it.
    Drain();
    arrived_.wait_until(guard, deadline, [this] { return !reports_.empty() || gone_; });
    if (reports_.empty()) return gone_ ? TransferResult::Failed : TransferResult::TimedOut;
    const std::vector<uint8_t> report = std::move(reports_.front());
    reports_.pop_front();
    const size_t copied = std::min(report.size(), length);
    if (copied > 0) std::memcpy(data, report.data(), copied);
    if (length > copied) std::memset(data + copied, 0, length - copied);
    return TransferResult::Completed;
}

void InputQueue::SetLimit(size_t limit) {
    std::lock_guard<std::mutex> guard(lock_);
    limit_ = std::max<size_t>(limit, 1);
    while (reports_.size() > limit_) {
        reports_.pop_front();
        ++counts_.dropped;
    }
}

InputQueue::Counts InputQueue::GetCounts() {
    std::lock_guard<std::mutex> guard(lock_);
    return counts_;
}

}  // namespace kestrove::hidraw

// SPDX-License-Identifier: MIT
// The input reports of one collection, taken off a hidraw node as they arrive. The kernel keeps one
// queue of 64 reports per open file for all collections of the node and drops the newest report when it
// is full, so a keyboard in use fills it within a fraction of a second. A thread of ours empties it all
// the time: reports of the collection wait in a queue of our own (bounded; the oldest goes first), the
// others are discarded at once. No traffic on another collection can push out an answer, and an answer
// that comes late still waits for the next read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "hid/hid_platform.h"
#include "hid/linux/input_report_filter.h"

namespace kestrove::hidraw {

constexpr size_t DEFAULT_INPUT_QUEUE_LIMIT = 64;

class InputQueue {
public:
    // fd stays the caller's and must stay open (non-blocking) until the queue is gone. Throws
    // std::system_error when its thread cannot be started.
    InputQueue(int fd, const InputReportFilter& filter, size_t limit = DEFAULT_INPUT_QUEUE_LIMIT);
    ~InputQueue();
    InputQueue(const InputQueue&) = delete;
    InputQueue& operator=(const InputQueue&) = delete;

    // The oldest waiting report of the collection, copied into data[0 .. length) report id first (0 in
    // front for a device without ids), the rest of the buffer zero-filled. Waits at most timeoutMs.
    // Failed once the device has gone and nothing of it waits; on TimedOut and Failed data is untouched.
    TransferResult Take(uint8_t* data, size_t length, uint32_t timeoutMs);

    // How many of the collection's reports may wait (at least 1).
    void SetLimit(size_t limit);

    struct Counts {
        uint64_t kept = 0;       // reports of the collection queued
        uint64_t discarded = 0;  // reports of other collections
        uint64_t dropped = 0;    // reports of the collection pushed out by newer ones
    };
    Counts GetCounts();

private:
    void Run();
    // Reads everything the node holds now. Called with lock_ held.
    void Drain();
    void Keep(const uint8_t* report, size_t size);

    const int fd_;
    const InputReportFilter filter_;
    int wake_ = -1;  // eventfd: the thread ends when it becomes readable

    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<std::vector<uint8_t>> reports_;
    size_t limit_;
    bool gone_ = false;
    Counts counts_;
    std::vector<uint8_t> scratch_;

    std::thread thread_;
};

}  // namespace kestrove::hidraw

// SPDX-License-Identifier: MIT
// Timed report transfers on an open hidraw node, or on anything that behaves like one (one report per
// read and per write; a SOCK_SEQPACKET socket does, which is how the tests drive this code).
#pragma once

#include <cstddef>
#include <cstdint>

#include "hid/hid_platform.h"
#include "hid/linux/input_queue.h"
#include "hid/linux/input_report_filter.h"

namespace kestrove::hidraw {

// Transfers on one file descriptor, which the caller keeps open (non-blocking) for the stream's life.
// Each call waits for at most timeoutMs; a device that has gone (hang-up, error, ENODEV, EIO, end of
// file) ends the transfer at once as Failed. Nothing is left pending when a call returns. Input reports
// are taken off the descriptor from the start, all the time (InputQueue), also between reads.
class ReportStream {
public:
    // Throws std::system_error when the input queue's thread cannot be started.
    ReportStream(int fd, const InputReportFilter& filter);

    // Sends data[0 .. length) as one report; data[0] is the report id (0 for a device without ids).
    TransferResult Write(const uint8_t* data, size_t length, uint32_t timeoutMs);

    // The oldest waiting input report that passes the filter, copied into data[0 .. length), report id
    // first, the rest of the buffer zero-filled. Reports that do not pass never reach it. On TimedOut
    // and Failed, data is left as it was.
    TransferResult Read(uint8_t* data, size_t length, uint32_t timeoutMs);

    // How many of the collection's reports may wait to be read (the oldest go first).
    void SetInputLimit(size_t limit) { input_.SetLimit(limit); }
    InputQueue::Counts InputCounts() { return input_.GetCounts(); }

    int Fd() const { return fd_; }

private:
    int fd_;
    bool socket_;  // sockets are written with send(MSG_NOSIGNAL), so a vanished peer cannot raise SIGPIPE
    InputQueue input_;
};

}  // namespace kestrove::hidraw

// Timed report transfers on an open hidraw node, or on anything that behaves like one (one report per
// read and per write; a SOCK_SEQPACKET socket does, which is how the tests drive this code).
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "hid/hid_platform.h"
#include "hid/linux/report_descriptor.h"

namespace kestrove::hidraw {

// Which input reports a collection handle delivers. A device that numbers its reports sends the id as
// the first byte; only the ids of the collection's input reports pass. A device without report ids
// sends bare data, which the read delivers behind a 0 id byte.
class InputReportFilter {
public:
    static InputReportFilter ForCollection(const HidCollectionInfo& collection, bool numberedReports);
    static InputReportFilter Numbered(std::initializer_list<uint8_t> ids);
    static InputReportFilter Unnumbered();

    bool IsNumbered() const { return numbered_; }
    bool Accepts(uint8_t reportId) const { return ids_.test(reportId); }

private:
    bool numbered_ = true;
    std::bitset<256> ids_;  // for an unnumbered device: bit 0 when the collection has input reports
};

// Transfers on one file descriptor, which the caller keeps open (non-blocking) for the stream's life.
// Each call waits with poll() for at most timeoutMs; a device that has gone (hang-up, error, ENODEV,
// EIO, end of file) ends the transfer at once as Failed. Nothing is left pending when a call returns.
class ReportStream {
public:
    explicit ReportStream(int fd);

    // Sends data[0 .. length) as one report; data[0] is the report id (0 for a device without ids).
    TransferResult Write(const uint8_t* data, size_t length, uint32_t timeoutMs);

    // Takes input reports until one passes the filter and copies it into data[0 .. length), report id
    // first, the rest of the buffer zero-filled. Reports that do not pass are discarded; the wait goes
    // on within the same limit. On TimedOut and Failed, data is left as it was.
    TransferResult Read(const InputReportFilter& filter, uint8_t* data, size_t length, uint32_t timeoutMs);

    int Fd() const { return fd_; }

private:
    int fd_;
    bool socket_;  // sockets are written with send(MSG_NOSIGNAL), so a vanished peer cannot raise SIGPIPE
};

}  // namespace kestrove::hidraw

// SPDX-License-Identifier: MIT
// What the emulated platform was asked to do, for tests to read. No lock of its own: the platform keeps
// and copies it under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrove {

struct OutputReportRecord {
    int device = 0;
    size_t collection = 0;
    std::string path;
    std::vector<uint8_t> data;
    uint64_t timeMs = 0;  // platform clock when written
};

struct PlatformRecords {
    // The lists are kept only while set; the counts always.
    bool keep = true;
    uint64_t writes = 0;
    uint64_t reads = 0;
    std::vector<OutputReportRecord> outputReports;
    std::vector<uint32_t> writeLimits, readLimits, sleeps;
    std::vector<unsigned> inputBufferCounts;
    std::vector<std::string> probeOpens, readWriteOpens;

    // Empties the lists; the counts go on.
    void ClearLists() {
        outputReports.clear();
        writeLimits.clear();
        readLimits.clear();
        sleeps.clear();
        inputBufferCounts.clear();
        probeOpens.clear();
        readWriteOpens.clear();
    }
};

}  // namespace kestrove

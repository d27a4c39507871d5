// Where the runs of a device command report: text on a terminal or pipe, JSON Lines, a log file. Each
// call may come from any device's thread; every output keeps its own lines whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/run_record.h"

namespace kestrove::cli {

// The device a report is about.
struct DeviceTag {
    std::string path;
    std::string address;  // may be empty: the device never told it
};

class RunOutput {
public:
    virtual ~RunOutput() = default;
    virtual void Log(const DeviceTag& device, const std::string& line) = 0;  // an activity-log line
    virtual void Status(const DeviceTag& device, const std::string& text) = 0;
    virtual void Progress(const DeviceTag& device, uint32_t pos, uint32_t range) = 0;
    virtual void Result(const RunRecord& record) = 0;
    // After every result, in the order of the summary.
    virtual void Summary(const std::vector<RunRecord>& records) = 0;
};

// Each log line with the device's address in front, status changes as "-- " lines, progress in steps of
// ten percent, and one table at the end.
std::unique_ptr<RunOutput> MakeTextOutput(std::FILE* out);
// JSON Lines: one object per event and one result object per device; nothing else.
std::unique_ptr<RunOutput> MakeJsonOutput(std::FILE* out);
// Appends every log line and every result with the full date and time and the device's address. Null
// with error set when the file cannot be opened for appending.
std::unique_ptr<RunOutput> MakeLogFileOutput(const std::string& path, std::string& error);

// Hands every report to each of the outputs.
class RunOutputs : public RunOutput {
public:
    void Add(std::unique_ptr<RunOutput> output) { outputs_.push_back(std::move(output)); }
    void Log(const DeviceTag& device, const std::string& line) override;
    void Status(const DeviceTag& device, const std::string& text) override;
    void Progress(const DeviceTag& device, uint32_t pos, uint32_t range) override;
    void Result(const RunRecord& record) override;
    void Summary(const std::vector<RunRecord>& records) override;

private:
    std::vector<std::unique_ptr<RunOutput>> outputs_;
};

// "001A7DDA7113", or "?" for a device that never told its address.
std::string AddressLabel(const std::string& address);

// The percentage shown for a progress position (0 .. 100).
unsigned ProgressPercent(uint32_t pos, uint32_t range);

}  // namespace kestrove::cli

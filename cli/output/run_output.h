// SPDX-License-Identifier: MIT
// Where the runs of a device command report: text on a terminal or pipe, JSON Lines, a log file. Each
// call may come from any device's thread; every output keeps its own lines whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/output/console.h"
#include "cli/output/progress_report.h"
#include "cli/runs/run_record.h"

namespace kestrove::cli {

// The device a report is about.
struct DeviceTag {
    std::string path;
    std::string address;  // may be empty: the device never told it
};

// "Current Ver: 110 B0000110   Former Ver: 102 B0000102"
std::string VersionsText(const std::string& current, const std::string& former);

class RunOutput {
public:
    virtual ~RunOutput() = default;
    virtual void Log(const DeviceTag& device, const std::string& line) = 0;  // an activity-log line
    // A log line of a retry that is expected to fail (the rebooted device is not back yet): the outputs
    // read by people leave it out, those that keep everything (JSON, the log file) take it as a log line.
    virtual void ExpectedRetry(const DeviceTag& device, const std::string& line) { Log(device, line); }
    virtual void Status(const DeviceTag& device, const std::string& text) = 0;
    virtual void Progress(const DeviceTag& device, uint32_t pos, uint32_t range) = 0;
    // The step under way moves bytesToMove bytes, bytesPerPosition for each progress position.
    virtual void Transfer(const DeviceTag& /*device*/, uint32_t /*bytesToMove*/, uint32_t /*bytesPerPosition*/) {}
    // The device's version texts; by default the status text "Current Ver: ...   Former Ver: ...".
    virtual void Versions(const DeviceTag& device, const std::string& current, const std::string& former) {
        Status(device, VersionsText(current, former));
    }
    virtual void Result(const RunRecord& record) = 0;
    // After every result, in the order of the summary.
    virtual void Summary(const std::vector<RunRecord>& records) = 0;
    // Once, before the runs: the firmware file they use and its SHA-256 (empty when unreadable).
    virtual void Firmware(const std::string& /*path*/, const std::string& /*sha256*/) {}
    // Why lines could not be written to this output (the first failure); empty when all were.
    virtual std::string WriteProblem() const { return std::string(); }
};

// Each log line with the device's address in front, status changes as "-- " lines, progress in steps of
// ten percent, and one table at the end.
std::unique_ptr<RunOutput> MakeTextOutput(std::FILE* out);
// On a terminal: log lines as MakeTextOutput prints them, with the steps and progress of the runs under
// way beneath them in a status area redrawn in place (with one device the progress line alone, with
// several one line per device, its address in front). devices: how many runs report.
std::unique_ptr<RunOutput> MakeTerminalOutput(std::FILE* out, size_t devices);
// The same on a console of the caller's (a fake terminal in tests); rows: the terminal's lines, 0 when unknown.
std::unique_ptr<RunOutput> MakeTerminalOutput(std::unique_ptr<Console> console, size_t devices, size_t rows,
                                              ProgressClock clock);
// The table that ends the text outputs, its lines each ending in a line feed, an empty line first. It fits
// the columns given: the path column becomes the node alone ("/dev/hidraw1"), or goes, when there is no room.
constexpr size_t SUMMARY_COLUMNS = 80;
std::string SummaryText(const std::vector<RunRecord>& records, size_t columns = SUMMARY_COLUMNS);
// JSON Lines: one object per event and one result object per device; nothing else.
std::unique_ptr<RunOutput> MakeJsonOutput(std::FILE* out);
// --quiet: results only (the table, or JSON result records), given to results. A device that did not end
// 0 has its last QUIET_ERROR_LINES log lines written to errors, its address in front.
constexpr size_t QUIET_ERROR_LINES = 3;
std::unique_ptr<RunOutput> MakeQuietOutput(std::unique_ptr<RunOutput> results, std::FILE* errors);
// Appends every log line and every result with the full date and time and the device's address, one
// write a line; a failed write is kept for WriteProblem. Null with error set when the file cannot be
// opened for appending (a symbolic link, a FIFO or a device is refused).
std::unique_ptr<RunOutput> MakeLogFileOutput(const std::string& path, std::string& error);

// Hands every report to each of the outputs.
class RunOutputs : public RunOutput {
public:
    void Add(std::unique_ptr<RunOutput> output) { outputs_.push_back(std::move(output)); }
    void Log(const DeviceTag& device, const std::string& line) override;
    void ExpectedRetry(const DeviceTag& device, const std::string& line) override;
    void Status(const DeviceTag& device, const std::string& text) override;
    void Progress(const DeviceTag& device, uint32_t pos, uint32_t range) override;
    void Transfer(const DeviceTag& device, uint32_t bytesToMove, uint32_t bytesPerPosition) override;
    void Versions(const DeviceTag& device, const std::string& current, const std::string& former) override;
    void Result(const RunRecord& record) override;
    void Summary(const std::vector<RunRecord>& records) override;
    void Firmware(const std::string& path, const std::string& sha256) override;

private:
    std::vector<std::unique_ptr<RunOutput>> outputs_;
};

// "001A7DDA7113", or "?" for a device that never told its address.
std::string AddressLabel(const std::string& address);

// The percentage shown for a progress position (0 .. 100).
unsigned ProgressPercent(uint32_t pos, uint32_t range);

}  // namespace kestrove::cli

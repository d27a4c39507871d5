// SPDX-License-Identifier: MIT
// --log FILE: every line of every device appended with the full date and time and the device's address.
#include <ctime>
#include <memory>

#include "cli/output/run_output.h"
#include "io/terminal_text.h"
#include "io/written_file.h"

namespace kestrove::cli {

namespace {

class LogFileOutput : public RunOutput {
public:
    explicit LogFileOutput(std::unique_ptr<AppendedFile> file) : file_(std::move(file)) {}
    LogFileOutput(const LogFileOutput&) = delete;
    LogFileOutput& operator=(const LogFileOutput&) = delete;

    void Log(const DeviceTag& device, const std::string& line) override { Append(device.address, line); }
    void Status(const DeviceTag& device, const std::string& text) override {
        if (text != "Status") Append(device.address, "-- " + text);
    }
    void Progress(const DeviceTag&, uint32_t, uint32_t) override {}
    void Result(const RunRecord& r) override {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", r.seconds);
        // A result without a device (the command ended before any run) is a line about the whole command.
        const std::string label = r.path.empty() && r.address.empty() ? "-" : AddressLabel(r.address);
        Write(label, "== result " + std::string(StatusName(r.status)) + " exit " + std::to_string(r.exit) + " reason " +
                         ReasonCode(r.reason) + " device " + (r.path.empty() ? "-" : r.path) + " former " +
                         (r.formerVersion.empty() ? "-" : r.formerVersion) + " version " +
                         (r.version.empty() ? "-" : r.version) + " seconds " + seconds +
                         (r.step.empty() ? "" : " step " + r.step));
    }
    void Summary(const std::vector<RunRecord>&) override {}
    void Firmware(const std::string& path, const std::string& sha256) override {
        Write("-", "== firmware " + path + " sha256 " + (sha256.empty() ? "-" : sha256));
    }
    std::string WriteProblem() const override {
        std::lock_guard<std::mutex> guard(lock_);
        return problem_;
    }

private:
    void Append(const std::string& address, const std::string& text) { Write(AddressLabel(address), text); }
    // label: the device's address, "-" for a line about the whole command.
    void Write(const std::string& label, std::string text) {
        while (!text.empty() && text.back() == '\n') text.pop_back();
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        std::string padded = label;
        if (padded.size() < 12) padded.resize(12, ' ');
        // One append a line: lines of other writers to the same file never cut into it.
        const std::string line = std::string(stamp) + "  " + padded + "  " + TerminalSafe(text) + "\n";
        std::lock_guard<std::mutex> guard(lock_);
        std::string problem;
        if (!file_->Append(line.data(), line.size(), problem) && problem_.empty()) problem_ = problem;
    }

    const std::unique_ptr<AppendedFile> file_;
    mutable std::mutex lock_;
    std::string problem_;  // the first failed write's reason
};

}  // namespace

std::unique_ptr<RunOutput> MakeLogFileOutput(const std::string& path, std::string& error) {
    std::string problem;
    auto file = std::make_unique<AppendedFile>();
    if (!file->Open(path, problem)) {
        error = path + ": " + problem;
        return nullptr;
    }
    return std::make_unique<LogFileOutput>(std::move(file));
}

}  // namespace kestrove::cli

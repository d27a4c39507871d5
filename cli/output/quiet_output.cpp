// SPDX-License-Identifier: MIT
// --quiet: the results alone. Log lines, steps and progress are held back (the expected retries are not
// even kept); a device that did not end 0
// has its last log lines, which say why, written to standard error with its address in front.
#include <deque>
#include <map>

#include "cli/output/run_output.h"
#include "io/terminal_text.h"

namespace kestrove::cli {

namespace {

class QuietOutput : public RunOutput {
public:
    QuietOutput(std::unique_ptr<RunOutput> results, std::FILE* errors)
        : results_(std::move(results)), errors_(errors) {}

    void Log(const DeviceTag& device, const std::string& line) override {
        std::lock_guard<std::mutex> guard(lock_);
        std::deque<std::string>& kept = lines_[device.path];
        kept.push_back(line);
        if (kept.size() > QUIET_ERROR_LINES) kept.pop_front();
    }
    void ExpectedRetry(const DeviceTag&, const std::string&) override {}
    void Status(const DeviceTag&, const std::string&) override {}
    void Progress(const DeviceTag&, uint32_t, uint32_t) override {}
    void Versions(const DeviceTag&, const std::string&, const std::string&) override {}
    void Result(const RunRecord& record) override {
        std::deque<std::string> kept;
        {
            std::lock_guard<std::mutex> guard(lock_);
            kept.swap(lines_[record.path]);
        }
        if (record.exit != 0) {
            std::string text;
            for (std::string line : kept) {
                while (!line.empty() && line.back() == '\n') line.pop_back();
                char label[16];
                std::snprintf(label, sizeof label, "%-12s  ", AddressLabel(record.address).c_str());
                text += label + TerminalSafe(line) + "\n";
            }
            std::fputs(text.c_str(), errors_);
            std::fflush(errors_);
        }
        results_->Result(record);
    }
    void Summary(const std::vector<RunRecord>& records) override { results_->Summary(records); }
    void Firmware(const std::string& path, const std::string& sha256) override { results_->Firmware(path, sha256); }
    std::string WriteProblem() const override { return results_->WriteProblem(); }

private:
    std::unique_ptr<RunOutput> results_;
    std::FILE* errors_;
    std::mutex lock_;
    std::map<std::string, std::deque<std::string>> lines_;  // the last log lines of each device
};

}  // namespace

std::unique_ptr<RunOutput> MakeQuietOutput(std::unique_ptr<RunOutput> results, std::FILE* errors) {
    return std::make_unique<QuietOutput>(std::move(results), errors);
}

}  // namespace kestrove::cli

// SPDX-License-Identifier: MIT
// The text output of the device commands on a terminal: the log lines scroll as in a pipe, and beneath
// them the runs under way show their step, bar, bytes, rate and time left, redrawn in place.
#include <algorithm>
#include <mutex>

#include "cli/output/run_output.h"
#include "cli/platform/stop_signals.h"
#include "os/terminal.h"

namespace kestrove::cli {

namespace {

// Lines the status area leaves to the log when the terminal's height is known; a bound when it is not.
constexpr size_t ROWS_LEFT_TO_LOG = 2;
constexpr size_t LINES_WHEN_HEIGHT_UNKNOWN = 20;
// Several lines are redrawn by moving up over them: none may wrap, so an unknown width counts as this.
constexpr size_t COLUMNS_WHEN_WIDTH_UNKNOWN = 80;

std::string Label(const std::string& address) {
    std::string label = AddressLabel(address);
    if (label.size() < 12) label.resize(12, ' ');
    return label + "  ";
}

std::string WithoutNewline(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

class TerminalOutput : public RunOutput {
public:
    // drawn: told how many status lines the terminal holds after each change.
    TerminalOutput(std::unique_ptr<Console> console, size_t devices, size_t rows, ProgressClock clock,
                   std::function<void(size_t)> drawn)
        : console_(std::move(console)),
          single_(devices <= 1),
          maxLines_(rows == 0 ? LINES_WHEN_HEIGHT_UNKNOWN : std::max(rows, ROWS_LEFT_TO_LOG + 1) - ROWS_LEFT_TO_LOG),
          clock_(std::move(clock)),
          drawn_(std::move(drawn)) {}
    ~TerminalOutput() override { Close(); }

    void Log(const DeviceTag& device, const std::string& line) override {
        Print(Label(device.address) + WithoutNewline(line));
    }
    void ExpectedRetry(const DeviceTag&, const std::string&) override {}
    void Status(const DeviceTag& device, const std::string& text) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (LineOf(device).SetStep(text)) Redraw();
    }
    void Versions(const DeviceTag& device, const std::string& current, const std::string& former) override {
        Print(Label(device.address) + "-- " + VersionsText(current, former));
    }
    void Progress(const DeviceTag& device, uint32_t pos, uint32_t range) override {
        std::lock_guard<std::mutex> guard(lock_);
        ProgressLine& line = LineOf(device);
        if (range != line.Range()) line.SetRange(range);
        line.SetPosition(pos);
        Redraw();
    }
    void Transfer(const DeviceTag& device, uint32_t bytesToMove, uint32_t bytesPerPosition) override {
        std::lock_guard<std::mutex> guard(lock_);
        LineOf(device).SetTransfer(bytesToMove, bytesPerPosition);
        Redraw();
    }
    void Result(const RunRecord& record) override {
        std::lock_guard<std::mutex> guard(lock_);
        runs_.erase(std::remove_if(runs_.begin(), runs_.end(), [&](const Run& run) { return run.path == record.path; }),
                    runs_.end());
        Redraw();
    }
    void Summary(const std::vector<RunRecord>& records) override {
        Close();
        std::lock_guard<std::mutex> guard(lock_);
        const std::string text = SummaryText(records, std::max(SUMMARY_COLUMNS, console_->Width()));
        for (size_t from = 0; from < text.size();) {
            const size_t end = text.find('\n', from);
            console_->PrintLine(text.substr(from, end - from));
            from = end == std::string::npos ? text.size() : end + 1;
        }
    }

protected:
    // Leaves the terminal without a status area.
    void Close() {
        std::lock_guard<std::mutex> guard(lock_);
        runs_.clear();
        Redraw();
    }

private:
    struct Run {
        std::string path, address;
        ProgressLine line;
    };

    ProgressLine& LineOf(const DeviceTag& device) {
        for (Run& run : runs_)
            if (run.path == device.path) return run.line;
        runs_.push_back({device.path, device.address, ProgressLine(clock_)});
        return runs_.back().line;
    }

    void Print(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock_);
        console_->PrintLine(text);
    }

    // The status area: one line per run with a step, in the order the runs first reported.
    void Redraw() {
        std::vector<std::string> lines;
        const size_t width = console_->Width();
        for (const Run& run : runs_) {
            if (!run.line.HasStep()) continue;
            if (single_) {
                lines.push_back(run.line.Text(width));
                continue;
            }
            const std::string label = Label(run.address);
            lines.push_back(label +
                            run.line.CompactText(width == 0 ? 0 : std::max(width, label.size() + 2) - label.size()));
        }
        if (lines.size() > maxLines_) {
            const size_t more = lines.size() - (maxLines_ - 1);
            lines.resize(maxLines_ - 1);
            lines.push_back("(" + std::to_string(more) + " more devices under way)");
        }
        console_->ShowStatusLines(lines);
        if (drawn_) drawn_(console_->DrawnLines());
    }

    std::unique_ptr<Console> console_;
    const bool single_;
    const size_t maxLines_;
    ProgressClock clock_;
    std::function<void(size_t)> drawn_;
    std::mutex lock_;  // everything here
    std::vector<Run> runs_;
};

size_t Columns(std::FILE* out, size_t devices) {
    const size_t columns = Console::Columns(out);
    return columns == 0 && devices > 1 ? COLUMNS_WHEN_WIDTH_UNKNOWN : columns;
}

// The terminal's output, and the signal handling told where a redrawn area is to clear.
class SignalAwareTerminalOutput : public TerminalOutput {
public:
    SignalAwareTerminalOutput(std::FILE* out, size_t devices)
        : TerminalOutput(std::make_unique<Console>(out, true, Columns(out, devices)), devices, SizeOfTerminal(out).rows,
                         SteadyMs, [](size_t lines) { SetRedrawnLines(lines); }) {
        SetRedrawnLines(0);
        SetRedrawnLine(out);
    }
    ~SignalAwareTerminalOutput() override {
        Close();
        SetRedrawnLine(nullptr);
    }
};

}  // namespace

std::unique_ptr<RunOutput> MakeTerminalOutput(std::FILE* out, size_t devices) {
    return std::make_unique<SignalAwareTerminalOutput>(out, devices);
}

std::unique_ptr<RunOutput> MakeTerminalOutput(std::unique_ptr<Console> console, size_t devices, size_t rows,
                                              ProgressClock clock) {
    return std::make_unique<TerminalOutput>(std::move(console), devices, rows, std::move(clock), nullptr);
}

}  // namespace kestrove::cli

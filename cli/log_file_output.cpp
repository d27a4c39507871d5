// SPDX-License-Identifier: MIT
// --log FILE: every line of every device appended with the full date and time and the device's address.
#include <cerrno>
#include <cstring>
#include <ctime>

#include "cli/run_output.h"
#include "io/terminal_text.h"

namespace kestrove::cli {

namespace {

// Turns the events of a run into stamped text lines at the end of a file. MakeLogFileOutput opens
// the file and hands the stream to LogFileOutput, which owns it and closes it through FileCloser.
// Log, Status, Result and Firmware build their text and end in Write, which stamps it, makes it
// safe for a terminal and prints and flushes it under the lock. Progress and Summary leave nothing
// in the file.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

class LogFileOutput : public RunOutput {
public:
    explicit LogFileOutput(std::FILE* file) : file_(file) {}

    void Log(const DeviceTag& device, const std::string& line) override { Append(device.address, line); }
    void Status(const DeviceTag& device, const std::string& text) override {
        // The bare word "Status" is the text a ConsoleWindow starts with; it names no step, so it
        // gets no line.
        if (text != "Status") Append(device.address, "-- " + text);
    }
    void Progress(const DeviceTag&, uint32_t, uint32_t) override {}
    void Result(const RunRecord& r) override {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", r.seconds);
        // An empty version is written as "-" so that a value still follows its label; the step
        // comes last and is simply left out when empty.
        Append(r.address, "== result " + std::string(StatusName(r.status)) + " exit " + std::to_string(r.exit) +
                              " device " + r.path + " former " + (r.formerVersion.empty() ? "-" : r.formerVersion) +
                              " version " + (r.version.empty() ? "-" : r.version) + " seconds " + seconds +
                              (r.step.empty() ? "" : " step " + r.step));
    }
    void Summary(const std::vector<RunRecord>&) override {}
    void Firmware(const std::string& path, const std::string& sha256) override {
        Write("-", "== firmware " + path + " sha256 " + (sha256.empty() ? "-" : sha256));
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
        std::lock_guard<std::mutex> guard(lock_);
        // The label is padded to 12 columns but not cut: a longer one pushes the text to the
        // right.
        std::fprintf(file_.get(), "%s  %-12s  %s\n", stamp, label.c_str(), TerminalSafe(text).c_str());
        std::fflush(file_.get());
    }

    std::unique_ptr<std::FILE, FileCloser> file_;
    std::mutex lock_;
};

}  // namespace

std::unique_ptr<RunOutput> MakeLogFileOutput(const std::string& path, std::string& error) {
    // Mode "a" creates a missing file and keeps what an existing one holds.
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (!file) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<LogFileOutput>(file);
}

}  // namespace kestrove::cli

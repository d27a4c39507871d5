// SPDX-License-Identifier: MIT
// The text output of the device commands: one line per event, the device's address in front.
#include <algorithm>
#include <cstdarg>
#include <map>

#include "cli/output/flushed_output.h"
#include "cli/output/run_output.h"
#include "io/terminal_text.h"

namespace kestrove::cli {

namespace {

constexpr unsigned PROGRESS_STEP = 10;  // percent

std::string Formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Formatted(const char* format, ...) {
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0) std::vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    return text;
}

std::string WithoutNewline(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

class TextOutput : public RunOutput {
public:
    explicit TextOutput(std::FILE* out) : out_(out) {}

    void Log(const DeviceTag& device, const std::string& line) override { Print(device, WithoutNewline(line)); }
    void ExpectedRetry(const DeviceTag&, const std::string&) override {}
    void Status(const DeviceTag& device, const std::string& text) override {
        if (text != "Status") Print(device, "-- " + text);
        std::lock_guard<std::mutex> guard(lock_);
        shown_[device.path] = 0;  // each step counts its progress from zero
    }
    void Progress(const DeviceTag& device, uint32_t pos, uint32_t range) override {
        const unsigned percent = ProgressPercent(pos, range) / PROGRESS_STEP * PROGRESS_STEP;
        {
            std::lock_guard<std::mutex> guard(lock_);
            unsigned& shown = shown_[device.path];
            if (percent == 0 || percent <= shown) {
                if (percent < shown) shown = percent;
                return;
            }
            shown = percent;
        }
        Print(device, "-- progress " + std::to_string(percent) + "%");
    }
    void Result(const RunRecord&) override {}
    void Summary(const std::vector<RunRecord>& records) override;

private:
    // Device names and builds reach a pipe or a file here too: no control or line break of theirs goes through.
    void Print(const DeviceTag& device, const std::string& text) {
        std::lock_guard<std::mutex> guard(lock_);
        std::fprintf(out_, "%-12s  %s\n", AddressLabel(device.address).c_str(), TerminalSafe(text).c_str());
        FlushOutput(out_);
    }

    std::FILE* out_;
    std::mutex lock_;
    std::map<std::string, unsigned> shown_;  // progress shown per device path
};

void TextOutput::Summary(const std::vector<RunRecord>& records) {
    const std::string text = SummaryText(records);
    std::lock_guard<std::mutex> guard(lock_);
    std::fputs(text.c_str(), out_);
    FlushOutput(out_);
}

// The device node a path begins with ("/dev/hidraw1" of "/dev/hidraw1#..."); "" for a Windows interface
// path, whose start ("\\?\hid") names no device.
std::string NodeOf(const std::string& path) {
    if (path.rfind("\\\\", 0) == 0) return "";
    return path.substr(0, path.find('#'));
}

}  // namespace

std::string SummaryText(const std::vector<RunRecord>& records, size_t columns) {
    struct Row {
        std::string path, node, former, version;
    };
    std::vector<Row> rows;
    size_t pathWidth = 4, nodeWidth = 4, versionWidth = 7;
    bool nodes = true;
    for (const RunRecord& r : records) {
        const std::string path = TerminalSafe(r.path);
        rows.push_back({path, NodeOf(path), r.formerVersion.empty() ? "-" : TerminalSafe(r.formerVersion),
                        r.version.empty() ? "-" : TerminalSafe(r.version)});
        pathWidth = std::max(pathWidth, rows.back().path.size());
        nodeWidth = std::max(nodeWidth, rows.back().node.size());
        nodes = nodes && !rows.back().node.empty();
        versionWidth = std::max({versionWidth, rows.back().former.size(), rows.back().version.size()});
    }
    // address, former, version, result and seconds, with their gaps; the path column where there is room,
    // else the node alone ("/dev/hidraw1") where every path has one, else none.
    const size_t others = 12 + 2 + versionWidth + 2 + versionWidth + 2 + 11 + 2 + 7;
    const bool full = others + pathWidth + 2 <= columns;
    const bool node = !full && nodes && others + nodeWidth + 2 <= columns;
    const int pw = static_cast<int>(full ? pathWidth : nodeWidth), vw = static_cast<int>(versionWidth);
    const auto line = [&](const char* address, const std::string& path, const std::string& former,
                          const std::string& version, const char* result, const std::string& seconds) {
        std::string text = Formatted("%-12s  ", address);
        if (full || node) text += Formatted("%-*s  ", pw, path.c_str());
        return text +
               Formatted("%-*s  %-*s  %-11s  %7s\n", vw, former.c_str(), vw, version.c_str(), result, seconds.c_str());
    };
    std::string text = "\n" + line("address", "path", "former", "version", "result", "seconds");
    for (size_t i = 0; i < records.size(); ++i)
        text += line(AddressLabel(records[i].address).c_str(), full ? rows[i].path : rows[i].node, rows[i].former,
                     rows[i].version, StatusName(records[i].status), Formatted("%.1f", records[i].seconds));
    return text;
}

std::unique_ptr<RunOutput> MakeTextOutput(std::FILE* out) { return std::make_unique<TextOutput>(out); }

}  // namespace kestrove::cli

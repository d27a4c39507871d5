// SPDX-License-Identifier: MIT
#include "cli/output/console.h"
#include "cli/output/flushed_output.h"

#include "io/terminal_text.h"
#include "os/terminal.h"

namespace kestrove::cli {

namespace {

constexpr const char* ERASE_LINE = "\r\033[K";

}  // namespace

size_t Console::Columns(std::FILE* out) { return SizeOfTerminal(out).columns; }

Console::Console(Writer writer, bool terminal, size_t width)
    : writer_(std::move(writer)), terminal_(terminal), width_(width) {}

Console::Console(std::FILE* out, bool terminal) : Console(out, terminal, terminal ? Columns(out) : 0) {}

Console::Console(std::FILE* out, bool terminal, size_t width)
    : Console(
          [out](const std::string& bytes) {
              std::fwrite(bytes.data(), 1, bytes.size(), out);
              FlushOutput(out);
          },
          terminal, width) {}

std::string Console::Fitted(const std::string& text) const {
    // One column short of the width: a full line would move the cursor on and break the redraw.
    if (width_ < 2 || text.size() < width_) return text;
    size_t cut = width_ - 1;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole UTF-8 characters
    return text.substr(0, cut);
}

// Back to the start of the status area's first line, everything from there on cleared.
std::string Console::EraseBytes() const {
    if (shown_.size() <= 1) return ERASE_LINE;
    return "\033[" + std::to_string(shown_.size() - 1) + "A\r\033[J";
}

void Console::Draw() {
    if (!terminal_ || status_.empty()) return;
    std::vector<std::string> lines;
    for (const std::string& line : status_) lines.push_back(Fitted(TerminalSafe(line)));
    std::string bytes = EraseBytes();
    for (size_t i = 0; i < lines.size(); ++i) bytes += (i ? "\n" : "") + lines[i];
    writer_(bytes);
    shown_ = std::move(lines);
}

void Console::PrintLine(const std::string& text) {
    std::string bytes = shown_.empty() ? "" : EraseBytes();
    shown_.clear();
    // Device names and builds reach the output here: no control byte of theirs goes through.
    const bool ended = !text.empty() && text.back() == '\n';
    bytes += TerminalSafe(ended ? text.substr(0, text.size() - 1) : text) + '\n';
    writer_(bytes);
    Draw();
}

void Console::ShowStatus(const std::string& text) {
    ShowStatusLines(text.empty() ? std::vector<std::string>() : std::vector<std::string>{text});
}

void Console::ShowStatusLines(const std::vector<std::string>& lines) {
    status_ = lines;
    if (!terminal_) return;
    if (lines.empty()) {
        ClearStatus();
        return;
    }
    if (!shown_.empty() && shown_.size() == lines.size()) {
        bool same = true;
        for (size_t i = 0; same && i < lines.size(); ++i) same = Fitted(TerminalSafe(lines[i])) == shown_[i];
        if (same) return;
    }
    Draw();
}

void Console::ClearStatus() {
    if (shown_.empty()) return;
    writer_(EraseBytes());
    shown_.clear();
}

}  // namespace kestrove::cli

#include "cli/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "io/terminal_text.h"

namespace kestrove::cli {

namespace {

constexpr const char* ERASE_LINE = "\r\033[K";

size_t TerminalWidth(std::FILE* out) {
    winsize size{};
    if (::ioctl(::fileno(out), TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

}  // namespace

Console::Console(Writer writer, bool terminal, size_t width)
    : writer_(std::move(writer)), terminal_(terminal), width_(width) {}

Console::Console(std::FILE* out, bool terminal)
    : Console(
          [out](const std::string& bytes) {
              std::fwrite(bytes.data(), 1, bytes.size(), out);
              std::fflush(out);
          },
          terminal, terminal ? TerminalWidth(out) : 0) {}

std::string Console::Fitted(const std::string& text) const {
    // One column short of the width: a full line would move the cursor on and break the redraw.
    if (width_ < 2 || text.size() < width_) return text;
    size_t cut = width_ - 1;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole UTF-8 characters
    return text.substr(0, cut);
}

void Console::Erase() {
    if (!drawn_) return;
    writer_(ERASE_LINE);
    drawn_ = false;
    shown_.clear();
}

void Console::Draw() {
    if (!terminal_ || status_.empty()) return;
    const std::string text = Fitted(TerminalSafe(status_));
    writer_(std::string(ERASE_LINE) + text);
    drawn_ = true;
    shown_ = text;
}

void Console::PrintLine(const std::string& text) {
    std::string bytes = drawn_ ? ERASE_LINE : "";
    drawn_ = false;
    // Device names and builds reach the output here: no control byte of theirs goes through.
    const bool ended = !text.empty() && text.back() == '\n';
    bytes += TerminalSafe(ended ? text.substr(0, text.size() - 1) : text) + '\n';
    writer_(bytes);
    Draw();
}

void Console::ShowStatus(const std::string& text) {
    status_ = text;
    if (!terminal_) return;
    if (text.empty()) {
        Erase();
        return;
    }
    if (drawn_ && Fitted(TerminalSafe(text)) == shown_) return;
    Draw();
}

void Console::ClearStatus() { Erase(); }

}  // namespace kestrove::cli

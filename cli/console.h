// kestrove-cli's output: whole lines, and on a terminal one status line kept beneath them and redrawn
// in place, only when its text changes. In a pipe there is no status line, only whole lines.
// Not thread-safe: the caller serialises.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace kestrove::cli {

class Console {
public:
    // Receives every byte the console writes, in order.
    using Writer = std::function<void(const std::string& bytes)>;

    // width: the terminal's columns (the status line is cut to fit), 0 when unknown.
    Console(Writer writer, bool terminal, size_t width = 0);
    // Writes to out and flushes; width from the terminal when out is one.
    Console(std::FILE* out, bool terminal);

    bool Terminal() const { return terminal_; }

    // One whole line (a final line feed is added when missing); the status line moves below it.
    void PrintLine(const std::string& text);
    // The status line's text, empty for none. Drawn only when it differs from what is shown; a
    // console that is not a terminal ignores it.
    void ShowStatus(const std::string& text);
    // Removes the status line, before the caller writes on its own.
    void ClearStatus();

private:
    void Erase();
    void Draw();
    std::string Fitted(const std::string& text) const;

    Writer writer_;
    const bool terminal_;
    const size_t width_;
    std::string status_;  // what the status line should hold
    std::string shown_;   // what it holds on the terminal
    bool drawn_ = false;
};

}  // namespace kestrove::cli

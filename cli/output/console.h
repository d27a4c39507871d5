// SPDX-License-Identifier: MIT
// kestrove-cli's output: whole lines, and on a terminal a status area kept beneath them (one line, or
// one line for each of several runs) and redrawn in place, only when its text changes. In a pipe there
// is no status area, only whole lines. Not thread-safe: the caller serialises.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace kestrove::cli {

class Console {
public:
    // Receives every byte the console writes, in order.
    using Writer = std::function<void(const std::string& bytes)>;

    // width: the terminal's columns (each status line is cut to fit), 0 when unknown.
    Console(Writer writer, bool terminal, size_t width = 0);
    // Writes to out and flushes; width from the terminal when out is one.
    Console(std::FILE* out, bool terminal);
    Console(std::FILE* out, bool terminal, size_t width);
    // The columns of the terminal out is, 0 when unknown.
    static size_t Columns(std::FILE* out);

    bool Terminal() const { return terminal_; }
    // The terminal's columns, 0 when unknown.
    size_t Width() const { return width_; }

    // One whole line (a final line feed is added when missing); the status area moves below it.
    void PrintLine(const std::string& text);
    // The status line's text, empty for none. Drawn only when it differs from what is shown; a
    // console that is not a terminal ignores it.
    void ShowStatus(const std::string& text);
    // Several status lines, drawn one below the other (none: no status area), the cursor left at the
    // end of the last. Drawn only when they differ from what is shown.
    void ShowStatusLines(const std::vector<std::string>& lines);
    // Removes the status area, before the caller writes on its own.
    void ClearStatus();
    // How many status lines the terminal holds now.
    size_t DrawnLines() const { return shown_.size(); }

private:
    std::string EraseBytes() const;
    void Draw();
    std::string Fitted(const std::string& text) const;

    Writer writer_;
    const bool terminal_;
    const size_t width_;
    std::vector<std::string> status_;  // what the status area should hold
    std::vector<std::string> shown_;   // what it holds on the terminal, as drawn
};

}  // namespace kestrove::cli

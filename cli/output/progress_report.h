// SPDX-License-Identifier: MIT
// What kestrove-cli shows of the window's status text and progress bar. On a terminal: one status
// line with the figures first (the percentage, and while a step moves data the bytes done of the bytes
// to move, the rate and the time left), then the bar where there is room, then the step, whose end is
// what a narrow terminal cuts. In a pipe: a "-- " line for each step and one for each tenth of the bar.
// Not thread-safe: the caller serialises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "cli/output/console.h"

namespace kestrove::cli {

// Monotonic milliseconds.
using ProgressClock = std::function<uint64_t()>;
uint64_t SteadyMs();

// The text of one run's status line, from the window's status text and progress bar.
class ProgressLine {
public:
    explicit ProgressLine(ProgressClock clock = SteadyMs);

    // The window's status text; "Status" is its empty state and shows nothing. False when unchanged.
    bool SetStep(const std::string& text);
    // The bar: a new range starts empty.
    void SetRange(uint32_t range);
    void SetPosition(uint32_t position) { position_ = position; }
    // The current step moves bytesToMove bytes, bytesPerPosition for each step of the bar's position.
    // Holds until the step changes.
    void SetTransfer(uint32_t bytesToMove, uint32_t bytesPerPosition);

    const std::string& Step() const { return step_; }
    bool HasStep() const;
    uint32_t Range() const { return range_; }
    uint32_t Position() const { return position_; }
    // The line as it would be drawn now (empty: none), for a terminal of this many columns (0: unknown).
    // The figures come first and fit 40 columns and more; the bar shrinks or goes before the step is cut.
    std::string Text(size_t columns = 0) const;
    // The same for a line among several, with a shorter bar.
    std::string CompactText(size_t columns = 0) const;

private:
    uint32_t Percent() const;
    std::string Layout(size_t columns, size_t maxBar) const;
    std::string Figures(bool narrow) const;
    std::string Bar(size_t width) const;

    ProgressClock clock_;
    std::string step_;
    uint32_t range_ = 1000, position_ = 0;
    uint32_t bytesToMove_ = 0, bytesPerPosition_ = 0;
    uint64_t transferStartMs_ = 0;
};

class ProgressReport {
public:
    using Clock = ProgressClock;
    static uint64_t SteadyMs() { return cli::SteadyMs(); }

    explicit ProgressReport(Console& console, Clock clock = cli::SteadyMs);

    void SetStep(const std::string& text);
    void SetRange(uint32_t range);
    void SetPosition(uint32_t position);
    void SetTransfer(uint32_t bytesToMove, uint32_t bytesPerPosition);

    // The status line as it would be drawn now (empty: none).
    std::string StatusLine() const { return line_.Text(console_.Width()); }

private:
    void Update();

    Console& console_;
    ProgressLine line_;
    int printedPercent_ = -1;  // pipe: the last tenth printed
};

// "0:07", "12:30", "1:02:03".
std::string DurationText(uint64_t seconds);
// "512 B", "27.8 KiB", "1.5 MiB".
std::string ByteText(uint64_t bytes);

}  // namespace kestrove::cli

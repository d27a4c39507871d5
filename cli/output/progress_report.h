// SPDX-License-Identifier: MIT
// What kestrove-cli shows of the window's status text and progress bar. On a terminal: one status
// line with the bar, the percentage and the step, and while a step moves data the bytes done of the
// bytes to move, the rate and the time left. In a pipe: a "-- " line for each step and one for each
// tenth of the bar. Not thread-safe: the caller serialises.
#pragma once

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
    // The line as it would be drawn now (empty: none).
    std::string Text() const;
    // The same for a line among several: a shorter bar, and the figures before the step, so that a line
    // cut to the terminal's width loses the step's end first.
    std::string CompactText() const;

private:
    uint32_t Percent() const;
    std::string Bar(int width) const;
    std::string TransferText() const;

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
    std::string StatusLine() const { return line_.Text(); }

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

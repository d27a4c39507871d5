// What kestrove-cli shows of the window's status text and progress bar. On a terminal: one status
// line with the bar, the percentage and the step, and while a step moves data the bytes done of the
// bytes to move, the rate and the time left. In a pipe: a "-- " line for each step and one for each
// tenth of the bar. Not thread-safe: the caller serialises.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cli/console.h"

namespace kestrove::cli {

class ProgressReport {
public:
    // Monotonic milliseconds.
    using Clock = std::function<uint64_t()>;
    static uint64_t SteadyMs();

    explicit ProgressReport(Console& console, Clock clock = SteadyMs);

    // The window's status text; "Status" is its empty state and shows nothing.
    void SetStep(const std::string& text);
    // The bar: a new range starts empty.
    void SetRange(uint32_t range);
    void SetPosition(uint32_t position);
    // The current step moves bytesToMove bytes, bytesPerPosition for each step of the bar's position.
    // Holds until the step changes.
    void SetTransfer(uint32_t bytesToMove, uint32_t bytesPerPosition);

    // The status line as it would be drawn now (empty: none).
    std::string StatusLine() const;

private:
    void Update();
    uint32_t Percent() const;
    std::string TransferText() const;

    Console& console_;
    Clock clock_;
    std::string step_ = "Status";
    uint32_t range_ = 1000, position_ = 0;
    int printedPercent_ = -1;  // pipe: the last tenth printed
    uint32_t bytesToMove_ = 0, bytesPerPosition_ = 0;
    uint64_t transferStartMs_ = 0;
};

// "0:07", "12:30", "1:02:03".
std::string DurationText(uint64_t seconds);
// "512 B", "27.8 KiB", "1.5 MiB".
std::string ByteText(uint64_t bytes);

}  // namespace kestrove::cli

// SPDX-License-Identifier: MIT
#include "cli/output/progress_report.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace kestrove::cli {

namespace {

// Turns step texts, bar positions and byte counts into one status line. ProgressLine holds the
// state and does the arithmetic; ProgressReport feeds it and either redraws the line on a terminal
// or prints "-- " lines elsewhere. The bytes done are worked out from the position at each
// drawing, not counted up. A transfer has to be set after its step, because a changed step drops
// it.
constexpr const char* NO_STEP = "Status";
constexpr size_t BAR_WIDTH = 30;
// Equal to MIN_BAR_WIDTH, so the compact bar is drawn at ten or left out, never in between.
constexpr size_t COMPACT_BAR_WIDTH = 10;
// A bar narrower than this is left out; it is kept at this width while the step keeps this much of its text.
constexpr size_t MIN_BAR_WIDTH = 10;
constexpr size_t STEP_KEPT = 24;
// The step is left out when less than this much of it would show.
constexpr size_t STEP_SHOWN_AT_LEAST = 8;
// The rate is shown once the step has run this long: the first blocks say little about the rest.
constexpr uint64_t RATE_AFTER_MS = 1000;

// A format with one conversion simply leaves b unused.
std::string Format(const char* format, double a, double b = 0) {
    char text[64];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

}  // namespace

// The clock's starting point is arbitrary: only differences between two readings mean anything.
uint64_t SteadyMs() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string DurationText(uint64_t seconds) {
    char text[32];
    // 3723 seconds give "1:02:03"; below an hour the minutes are not padded.
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02u:%02u", static_cast<unsigned long long>(seconds / 3600),
                      unsigned(seconds / 60 % 60), unsigned(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%u:%02u", unsigned(seconds / 60), unsigned(seconds % 60));
    return text;
}

std::string ByteText(uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    if (bytes < 1024 * 1024) return Format("%.1f KiB", bytes / 1024.0);
    return Format("%.1f MiB", bytes / (1024.0 * 1024.0));
}

// ---- ProgressLine ----

ProgressLine::ProgressLine(ProgressClock clock) : clock_(std::move(clock)), step_(NO_STEP) {}

bool ProgressLine::HasStep() const { return step_ != NO_STEP; }

bool ProgressLine::SetStep(const std::string& text) {
    // A repeated text must not reach the reset below, or it would end the transfer under way.
    if (text == step_) return false;
    step_ = text;
    bytesToMove_ = 0;
    return true;
}

void ProgressLine::SetRange(uint32_t range) {
    range_ = range;
    position_ = 0;
}

void ProgressLine::SetTransfer(uint32_t bytesToMove, uint32_t bytesPerPosition) {
    // Without a size per position no byte count can be derived, so the percentage falls back to
    // the range.
    bytesToMove_ = bytesPerPosition > 0 ? bytesToMove : 0;
    bytesPerPosition_ = bytesPerPosition;
    transferStartMs_ = clock_();
}

uint32_t ProgressLine::Percent() const {
    // Bytes take precedence over the range. The cap covers a last block that is only partly
    // filled: 3 positions of 512 for 1100 bytes would give 139.
    if (bytesToMove_ > 0)
        return uint32_t(std::min<uint64_t>(100, uint64_t(position_) * bytesPerPosition_ * 100 / bytesToMove_));
    const uint32_t range = range_ ? range_ : 1;
    return uint32_t(std::min<uint64_t>(100, uint64_t(position_) * 100 / range));
}

// " 45%", then while data moves "  13.9 KiB of 27.8 KiB  2.8 KiB/s  0:05 left"; narrow:
// "45% 13.9/27.8 KiB 2.8 KiB/s 0:05 left".
std::string ProgressLine::Figures(bool narrow) const {
    char percent[8];
    std::snprintf(percent, sizeof percent, narrow ? "%u%%" : "%3u%%", Percent());
    std::string text = percent;
    if (bytesToMove_ == 0) return text;
    const char* gap = narrow ? " " : "  ";
    const uint64_t done = std::min<uint64_t>(uint64_t(position_) * bytesPerPosition_, bytesToMove_);
    const std::string doneText = ByteText(done), totalText = ByteText(bytesToMove_);
    const size_t unit = doneText.rfind(' '), totalUnit = totalText.rfind(' ');
    // The unit is written once when both texts share it; otherwise both stay, as in "512 B/27.8
    // KiB".
    if (narrow && doneText.compare(unit, std::string::npos, totalText, totalUnit, std::string::npos) == 0)
        text += gap + doneText.substr(0, unit) + "/" + totalText;
    else
        text += gap + doneText + (narrow ? "/" : " of ") + totalText;
    const uint64_t elapsed = clock_() - transferStartMs_;
    // The test for zero bytes also guards the division by done below.
    if (elapsed < RATE_AFTER_MS || done == 0) return text;
    const uint64_t perSecond = done * 1000 / elapsed;
    // 10240 of 30720 bytes after 4000 ms: 2560 bytes a second, 20480 * 4000 / 10240 = 8000 ms
    // left, shown as "0:08".
    const uint64_t leftMs = (bytesToMove_ - done) * elapsed / done;  // at the rate so far
    return text + gap + ByteText(perSecond) + "/s" + gap + DurationText((leftMs + 500) / 1000) + " left";
}

// "[#####.....]"
std::string ProgressLine::Bar(size_t width) const {
    std::string bar(width, '.');
    // Rounds down: 45% of 30 fills 13 cells, and the last cell fills only at 100%.
    std::fill(bar.begin(), bar.begin() + Percent() * width / 100, '#');
    return "[" + bar + "]";
}

std::string ProgressLine::Layout(size_t columns, size_t maxBar) const {
    if (!HasStep()) return std::string();
    // The console leaves the last column free.
    const size_t room = columns < 2 ? SIZE_MAX : columns - 1;
    std::string figures = Figures(false);
    if (figures.size() > room) figures = Figures(true);
    const size_t left = room > figures.size() ? room - figures.size() : 0;
    // The bar takes what the step leaves, down to its least; below that it goes, and the step is cut.
    size_t bar = maxBar;
    if (room != SIZE_MAX) {
        // The 2 is the gap before the bar, the 4 its brackets and the gap after it. With 80
        // columns, figures " 45%" and a step of 50 characters, left is 75 and the bar gets 19.
        const size_t besideStep = left > 2 + step_.size() + 4 ? left - 2 - step_.size() - 4 : 0;
        bar = std::min(maxBar, besideStep);
        // A step of 70 in the same room leaves nothing beside it, but 75 covers the 40 needed
        // here, so the bar stays at 10 and the line runs past the room.
        if (bar < MIN_BAR_WIDTH) bar = left >= 4 + MIN_BAR_WIDTH + 2 + STEP_KEPT ? MIN_BAR_WIDTH : 0;
    }
    std::string text = figures;
    if (bar > 0) text += "  " + Bar(bar);
    // The step is appended whole even when only its beginning fits.
    if (room == SIZE_MAX || text.size() + 2 + STEP_SHOWN_AT_LEAST <= room) text += "  " + step_;
    return text;
}

std::string ProgressLine::Text(size_t columns) const { return Layout(columns, BAR_WIDTH); }

std::string ProgressLine::CompactText(size_t columns) const { return Layout(columns, COMPACT_BAR_WIDTH); }

// ---- ProgressReport ----

ProgressReport::ProgressReport(Console& console, Clock clock) : console_(console), line_(std::move(clock)) {}

void ProgressReport::Update() {
    if (console_.Terminal()) {
        console_.ShowStatus(line_.Text(console_.Width()));
        return;
    }
    const uint32_t position = line_.Position(), range = line_.Range();
    // Back at the start, the tenths count afresh.
    if (position == 0 || range == 0) {
        printedPercent_ = 0;
        return;
    }
    // Follows the bar's range even during a transfer. 47% becomes 40, and a jump from 10 to 50
    // prints one line, not four.
    const int percent = int(std::min<uint64_t>(100, uint64_t(position) * 100 / range)) / 10 * 10;
    if (percent <= printedPercent_) return;
    printedPercent_ = percent;
    console_.PrintLine("-- progress " + std::to_string(percent) + "%");
}

void ProgressReport::SetStep(const std::string& text) {
    if (!line_.SetStep(text)) return;
    if (!console_.Terminal()) {
        // The empty state prints no line, though the step has changed.
        if (line_.HasStep()) console_.PrintLine("-- " + text);
        return;
    }
    console_.ShowStatus(line_.Text(console_.Width()));
}

void ProgressReport::SetRange(uint32_t range) {
    line_.SetRange(range);
    // Zero rather than -1, so a new range prints no "progress 0%" line.
    printedPercent_ = 0;
    if (console_.Terminal()) console_.ShowStatus(line_.Text(console_.Width()));
}

void ProgressReport::SetPosition(uint32_t position) {
    line_.SetPosition(position);
    Update();
}

void ProgressReport::SetTransfer(uint32_t bytesToMove, uint32_t bytesPerPosition) {
    line_.SetTransfer(bytesToMove, bytesPerPosition);
    // A pipe gets no line for a transfer; its tenths come from the positions alone.
    if (console_.Terminal()) console_.ShowStatus(line_.Text(console_.Width()));
}

}  // namespace kestrove::cli

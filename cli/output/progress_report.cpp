// SPDX-License-Identifier: MIT
#include "cli/output/progress_report.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace kestrove::cli {

namespace {

constexpr const char* NO_STEP = "Status";
constexpr int BAR_WIDTH = 30;
constexpr int COMPACT_BAR_WIDTH = 10;
// The rate is shown once the step has run this long: the first blocks say little about the rest.
constexpr uint64_t RATE_AFTER_MS = 1000;

std::string Format(const char* format, double a, double b = 0) {
    char text[64];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

}  // namespace

uint64_t SteadyMs() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string DurationText(uint64_t seconds) {
    char text[32];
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
    bytesToMove_ = bytesPerPosition > 0 ? bytesToMove : 0;
    bytesPerPosition_ = bytesPerPosition;
    transferStartMs_ = clock_();
}

uint32_t ProgressLine::Percent() const {
    if (bytesToMove_ > 0)
        return uint32_t(std::min<uint64_t>(100, uint64_t(position_) * bytesPerPosition_ * 100 / bytesToMove_));
    const uint32_t range = range_ ? range_ : 1;
    return uint32_t(std::min<uint64_t>(100, uint64_t(position_) * 100 / range));
}

std::string ProgressLine::TransferText() const {
    const uint64_t done = std::min<uint64_t>(uint64_t(position_) * bytesPerPosition_, bytesToMove_);
    std::string text = "  " + ByteText(done) + " of " + ByteText(bytesToMove_);
    const uint64_t elapsed = clock_() - transferStartMs_;
    if (elapsed < RATE_AFTER_MS || done == 0) return text;
    const uint64_t perSecond = done * 1000 / elapsed;
    const uint64_t leftMs = (bytesToMove_ - done) * elapsed / done;  // at the rate so far
    return text + "  " + ByteText(perSecond) + "/s  " + DurationText((leftMs + 500) / 1000) + " left";
}

// "[#####.....]  50%"
std::string ProgressLine::Bar(int width) const {
    const uint32_t percent = Percent();
    std::string bar(size_t(width), '.');
    std::fill(bar.begin(), bar.begin() + percent * uint32_t(width) / 100, '#');
    char head[64];
    std::snprintf(head, sizeof head, "[%s] %3u%%", bar.c_str(), percent);
    return head;
}

std::string ProgressLine::Text() const {
    if (!HasStep()) return std::string();
    return Bar(BAR_WIDTH) + "  " + step_ + (bytesToMove_ > 0 ? TransferText() : std::string());
}

std::string ProgressLine::CompactText() const {
    if (!HasStep()) return std::string();
    return Bar(COMPACT_BAR_WIDTH) + (bytesToMove_ > 0 ? TransferText() : std::string()) + "  " + step_;
}

// ---- ProgressReport ----

ProgressReport::ProgressReport(Console& console, Clock clock) : console_(console), line_(std::move(clock)) {}

void ProgressReport::Update() {
    if (console_.Terminal()) {
        console_.ShowStatus(line_.Text());
        return;
    }
    const uint32_t position = line_.Position(), range = line_.Range();
    if (position == 0 || range == 0) {
        printedPercent_ = 0;
        return;
    }
    const int percent = int(std::min<uint64_t>(100, uint64_t(position) * 100 / range)) / 10 * 10;
    if (percent <= printedPercent_) return;
    printedPercent_ = percent;
    console_.PrintLine("-- progress " + std::to_string(percent) + "%");
}

void ProgressReport::SetStep(const std::string& text) {
    if (!line_.SetStep(text)) return;
    if (!console_.Terminal()) {
        if (line_.HasStep()) console_.PrintLine("-- " + text);
        return;
    }
    console_.ShowStatus(line_.Text());
}

void ProgressReport::SetRange(uint32_t range) {
    line_.SetRange(range);
    printedPercent_ = 0;
    if (console_.Terminal()) console_.ShowStatus(line_.Text());
}

void ProgressReport::SetPosition(uint32_t position) {
    line_.SetPosition(position);
    Update();
}

void ProgressReport::SetTransfer(uint32_t bytesToMove, uint32_t bytesPerPosition) {
    line_.SetTransfer(bytesToMove, bytesPerPosition);
    if (console_.Terminal()) console_.ShowStatus(line_.Text());
}

}  // namespace kestrove::cli

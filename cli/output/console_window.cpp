// SPDX-License-Identifier: MIT
#include "cli/output/console_window.h"

#include <algorithm>
#include <cstring>

#include "cli/platform/stop_signals.h"
#include "devinfo/device_info.h"
#include "handlers/device_change.h"
#include "handlers/window_commands.h"

namespace kestrove::cli {

namespace {

// How long one platform Sleep of the retry timer lasts at most, so broadcasts are not kept waiting.
constexpr unsigned TIMER_SLICE_MS = 250;

// Cuts a leading time and its three spaces: in "12:34:56   Done" the colons stand at 2 and 5,
// digits at the other six places and spaces at 8 to 10, so "Done" is returned from index 11. A
// line of any other shape comes back whole. The size test must stay first, since the index reads
// rely on it.
std::string WithoutTimePrefix(const std::string& line) {
    if (line.size() < 11 || line[2] != ':' || line[5] != ':' || line.compare(8, 3, "   ") != 0) return line;
    for (int i : {0, 1, 3, 4, 6, 7})
        if (line[i] < '0' || line[i] > '9') return line;
    return line.substr(11);
}

}  // namespace

ConsoleWindow::ConsoleWindow(HidPlatform& platform, std::FILE* out, bool interactive)
    : ConsoleWindow(platform, std::make_unique<Console>(out, interactive)) {
    if (interactive) SetRedrawnLine(out);
}

// Members are built in the order the class declares them, so console_ must stay declared before
// progress_, which is given *console_ here.
ConsoleWindow::ConsoleWindow(HidPlatform& platform, std::unique_ptr<Console> console, ProgressReport::Clock clock)
    : device_(platform),
      console_(std::move(console)),
      progress_(*console_, std::move(clock)),
      workers_(
          [this] {
              {
                  // The flag is set under the lock and before Wake, so a thread checking its wait
                  // condition under the same lock cannot miss it.
                  std::lock_guard<std::mutex> guard(lock_);
                  workerFinished_ = true;
              }
              Wake();
          },
          [this](std::function<void()> body) { return StartThread(std::move(body)); }) {}

ConsoleWindow::~ConsoleWindow() {
    if (console_->Terminal()) SetRedrawnLine(nullptr);
    workers_.WaitForAll();  // before the event their ends set goes
}

void ConsoleWindow::SetFirmwarePath(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    path_ = path;
}

// ---- the window thread ----

void ConsoleWindow::Wake() {
    // Both are signalled because WaitForEvent uses woken_ only when wake_ is not valid.
    woken_.notify_all();
    wake_.Set();
}

void ConsoleWindow::WaitForEvent() {
    if (!wake_.Valid()) {
        // No event: fall back to the condition variable (broadcasts then wait for the worker).
        std::unique_lock<std::mutex> guard(lock_);
        // The condition also covers a message or a worker's end that came before the wait began.
        // Only the flag is cleared here; posted_ is left for DispatchPosted.
        woken_.wait(guard, [this] { return !posted_.empty() || workerFinished_; });
        workerFinished_ = false;
        return;
    }
    // What set the event was recorded before: the loop looks at it after the reset.
    const int waitables[2] = {wake_.Waitable(), broadcastFd_};
    // While broadcastFd_ is negative the count of 1 keeps the second slot out of the wait.
    WaitForAnyWaitable(waitables, broadcastFd_ >= 0 ? 2 : 1, WAIT_FOREVER);
    // A message posted after this reset sets the event again, so the next wait ends at once.
    wake_.Reset();
}

void ConsoleWindow::DispatchBroadcasts() {
    if (broadcastFd_ < 0) return;
    // A timeout of 0 only polls, so the loop is not held up when no broadcast waits.
    if (!WaitForWaitable(broadcastFd_, 0)) return;
    for (const DeviceBroadcast& broadcast : device_.Platform().TakeBroadcasts()) OnDeviceChange(*this, broadcast);
}

bool ConsoleWindow::DispatchPosted() {
    std::vector<uint32_t> messages;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The queue is swapped out so that OnHidConnection runs without lock_: it receives this
        // window, whose methods take the same non-recursive mutex. Messages posted meanwhile wait
        // for the next pass.
        messages.swap(posted_);
    }
    for (uint32_t wParam : messages) OnHidConnection(*this, wParam);
    return !messages.empty();
}

void ConsoleWindow::Run(const std::function<bool()>& stop) {
    for (;;) {
        workers_.JoinFinished();
        // What is waiting is handled before stopping, so the end does not depend on how quickly a
        // broadcast came after a worker ended.
        DispatchBroadcasts();
        // Handling a message can start a worker, set the timer or post again, so the pass starts
        // over; stop() is asked only once the queue was found empty.
        if (DispatchPosted()) continue;
        if (stop && stop()) break;
        // The timer stands still while a worker runs: timerElapsed_ grows only by the sleep
        // further down.
        if (workers_.Running() != 0) {
            WaitForEvent();
            continue;
        }
        // A worker that has just ended is joined first, then what it left waiting is handled.
        if (workers_.JoinFinished() != 0) continue;
        unsigned slice = 0;
        bool timer = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Looks again under the lock, because a message may have arrived since DispatchPosted
            // emptied the queue.
            if (!posted_.empty()) continue;
            timer = timerRunning_;
            // A period of 600 ms is slept as 250, 250 and 100. The inner min keeps the unsigned
            // subtraction from wrapping, and a period of 0 gives a slice of 0, which skips the
            // sleep and fires at once.
            if (timer) slice = std::min(TIMER_SLICE_MS, timerPeriod_ - std::min(timerElapsed_, timerPeriod_));
        }
        if (!timer) break;  // idle: nothing more can happen
        if (slice > 0) device_.Platform().Sleep(slice);
        bool fire = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // The lock was free during the sleep, so the timer may have been stopped meanwhile;
            // then it must not fire.
            if (!timerRunning_) continue;
            timerElapsed_ += slice;
            if (timerElapsed_ >= timerPeriod_) {
                // The timer repeats: the count starts again from 0 and timerRunning_ stays set
                // until KillTimer.
                timerElapsed_ = 0;
                fire = true;
            }
        }
        // Called after the lock is released, since OnTimer receives this window and its SetTimer
        // and KillTimer take lock_.
        if (fire) OnTimer(*this);
    }
    workers_.WaitForAll();
}

// ---- what the window shows ----

bool ConsoleWindow::SawLogText(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    // lines_ only grows, so a text logged at any earlier time still counts.
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& line) { return WithoutTimePrefix(line) == text; });
}

std::vector<std::string> ConsoleWindow::LogLines() {
    std::lock_guard<std::mutex> guard(lock_);
    // The copy is made under the lock, so the caller can walk it while workers add lines.
    return lines_;
}

std::string ConsoleWindow::StatusText() {
    std::lock_guard<std::mutex> guard(lock_);
    return status_;
}

bool ConsoleWindow::UpgradeEnabled() {
    std::lock_guard<std::mutex> guard(lock_);
    return upgradeEnabled_;
}

bool ConsoleWindow::Connected() {
    std::lock_guard<std::mutex> guard(lock_);
    return connected_;
}

std::string ConsoleWindow::CurrentVersion() {
    std::lock_guard<std::mutex> guard(lock_);
    return current_;
}

std::string ConsoleWindow::FormerVersionText() {
    std::lock_guard<std::mutex> guard(lock_);
    return former_;
}

bool ConsoleWindow::TimerRunning() {
    std::lock_guard<std::mutex> guard(lock_);
    return timerRunning_;
}

int ConsoleWindow::WorkersStarted() { return workers_.Started(); }

bool ConsoleWindow::WorkerRunning(WorkerEntry entry) { return workers_.Running(entry); }

void ConsoleWindow::EndProgressLine() {
    std::lock_guard<std::mutex> guard(lock_);
    console_->ClearStatus();
}

// ---- MainWindowOps ----

void ConsoleWindow::AddLogLine(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock_);
    // Storing and printing under one lock keeps lines_ in the order of the output, and gives
    // Console the serialised calls it needs.
    lines_.push_back(line);
    console_->PrintLine(line);
}

void ConsoleWindow::SetStatusText(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    status_ = text;
    progress_.SetStep(text);
}

void ConsoleWindow::EnableUpgrade(bool enabled) {
    std::lock_guard<std::mutex> guard(lock_);
    upgradeEnabled_ = enabled;
}

void ConsoleWindow::ShowConnectionIndicator(bool connected, const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    const bool changed = connected != connected_ || text != indicator_;
    connected_ = connected;
    indicator_ = text;
    if (changed) console_->PrintLine("-- " + text);
}

void ConsoleWindow::SetVersionTexts(const std::string& current, const std::string& former) {
    std::lock_guard<std::mutex> guard(lock_);
    current_ = current;
    former_ = former;
    // Two empty texts clear the stored versions without printing a line.
    if (!current.empty() || !former.empty())
        console_->PrintLine("-- Current Ver: " + current + "   Former Ver: " + former);
}

std::string ConsoleWindow::GetFirmwarePath() {
    std::lock_guard<std::mutex> guard(lock_);
    return path_;
}

void ConsoleWindow::SetProgressRange(uint32_t wParam) {
    std::lock_guard<std::mutex> guard(lock_);
    // As the window's bar: a new range starts empty.
    progress_.SetRange(wParam & 0xFFFF);
}

void ConsoleWindow::SetProgressPos(uint32_t wParam) {
    std::lock_guard<std::mutex> guard(lock_);
    progress_.SetPosition(wParam);
}

void ConsoleWindow::SetTransferSize(uint32_t bytesToMove, uint32_t bytesPerPosition) {
    std::lock_guard<std::mutex> guard(lock_);
    progress_.SetTransfer(bytesToMove, bytesPerPosition);
}

void ConsoleWindow::PostHidConnection(uint32_t wParam) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The message must be in the queue before Wake, or the window thread could wake, find
        // nothing and wait again.
        posted_.push_back(wParam);
    }
    Wake();
}

// The id is ignored because there is one timer: a second call replaces its period and starts the
// count from 0.
void ConsoleWindow::SetTimer(unsigned, unsigned periodMs) {
    std::lock_guard<std::mutex> guard(lock_);
    timerRunning_ = true;
    timerPeriod_ = periodMs;
    timerElapsed_ = 0;
}

void ConsoleWindow::KillTimer(unsigned) {
    std::lock_guard<std::mutex> guard(lock_);
    timerRunning_ = false;
}

// A terminal has no window to raise, so this does nothing.
void ConsoleWindow::BringToFront() {}

std::thread ConsoleWindow::StartThread(std::function<void()> body) { return std::thread(std::move(body)); }

void ConsoleWindow::StartWorker(WorkerEntry entry) {
    // A nonzero error code means the worker did not start; OnWorkerNotStarted is then told on the
    // calling thread.
    if (std::error_code refused = workers_.Start(entry, *this)) OnWorkerNotStarted(*this, entry, refused);
}

// A negative fd turns broadcast handling off, in DispatchBroadcasts and in the wait alike.
void ConsoleWindow::WatchDeviceBroadcasts(int fd) { broadcastFd_ = fd; }

}  // namespace kestrove::cli

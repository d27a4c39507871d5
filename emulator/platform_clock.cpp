// SPDX-License-Identifier: MIT
#include "emulator/platform_clock.h"

#include <algorithm>
#include <utility>

namespace kestrove {

// Keeps the emulated time and a queue of timed events sorted by due time. In virtual mode the
// thread that waits takes due events out through TakeDue and runs them itself; in real time the
// waits only sleep, and the thread started here runs RealTimeLoop. Both ways take an event out of
// the queue under mutex_ and run it after releasing that mutex, so an action may call After or
// NowMs.
PlatformClock::PlatformClock(EmulatedClock mode, std::mutex& ownerMutex)
    : mode_(mode), start_(std::chrono::steady_clock::now()), ownerMutex_(ownerMutex) {
    if (mode_ == EmulatedClock::RealTime) thread_ = std::thread([this] { RealTimeLoop(); });
}

PlatformClock::~PlatformClock() { Stop(); }

uint64_t PlatformClock::NowLocked() const {
    if (mode_ == EmulatedClock::Virtual) return virtualNow_;
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
}

uint64_t PlatformClock::NowMs() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return NowLocked();
}

void PlatformClock::SetReportLatency(uint32_t ms) {
    std::lock_guard<std::mutex> guard(mutex_);
    latencyMs_ = ms;
}

uint32_t PlatformClock::ReportLatency() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return latencyMs_;
}

void PlatformClock::After(uint64_t delayMs, Event event) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.emplace(NowLocked() + delayMs, std::move(event));  // after others due at the same time
    }
    due_.notify_all();
}

// With the clock at 100, events at 120 and 150 and a target of 130, the first call hands over the
// event and sets the clock to 120; the second sets it to 130 and returns false.
bool PlatformClock::TakeDue(uint64_t targetMs, Event& event) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (events_.empty() || events_.begin()->first > targetMs) {
        // A target already passed leaves the clock where it is, so time never runs backwards.
        virtualNow_ = std::max(virtualNow_, targetMs);
        return false;
    }
    auto first = events_.begin();
    virtualNow_ = std::max(virtualNow_, first->first);
    event = std::move(first->second);
    events_.erase(first);
    return true;
}

void PlatformClock::RunWithOwnerLock(OwnerLock& lock, Event& event) {
    if (event.owned) {
        event.action();
        return;
    }
    lock.unlock();
    event.action();
    lock.lock();
}

// False in real time may also mean an early wake through changed, so the caller has to look at its
// own state and the time again.
bool PlatformClock::StepTowards(OwnerLock& lock, std::condition_variable& changed, uint64_t targetMs) {
    if (mode_ == EmulatedClock::RealTime) {
        if (!Stopping()) changed.wait_until(lock, At(targetMs));
        return false;
    }
    Event event;
    if (!TakeDue(targetMs, event)) return false;
    RunWithOwnerLock(lock, event);
    return true;
}

void PlatformClock::WaitUntil(OwnerLock& lock, uint64_t targetMs) {
    if (mode_ == EmulatedClock::RealTime) {
        lock.unlock();
        std::this_thread::sleep_until(At(targetMs));
        lock.lock();
        return;
    }
    Event event;
    while (TakeDue(targetMs, event)) RunWithOwnerLock(lock, event);
}

void PlatformClock::Stop() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
    }
    due_.notify_all();
    // Not joinable in virtual mode or after an earlier Stop, so the destructor can call it again.
    // An owned event still running needs the owner's mutex, hence the join would deadlock if the
    // caller held it.
    if (thread_.joinable()) thread_.join();
}

bool PlatformClock::Stopping() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return stopping_;
}

void PlatformClock::RealTimeLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (events_.empty()) {
            due_.wait(lock);
            continue;
        }
        const uint64_t at = events_.begin()->first;
        if (NowLocked() < at) {
            // After can put an earlier event in front during this wait, so the loop starts over
            // and reads the first entry again.
            due_.wait_until(lock, At(at));
            continue;
        }
        auto first = events_.begin();
        Event event = std::move(first->second);
        events_.erase(first);
        lock.unlock();  // a leaf: never held while the owner's mutex is taken or an event runs
        if (event.owned) {
            std::lock_guard<std::mutex> owner(ownerMutex_);
            event.action();
        } else {
            event.action();
        }
        lock.lock();
    }
}

}  // namespace kestrove

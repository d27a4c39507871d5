// SPDX-License-Identifier: MIT
// The emulated platform's clock and its timed events.
// Virtual: nothing sleeps; waits and time-outs only move the clock, and the events that fall due fire in
// the thread that moves it. Real time: waits sleep, and a thread of the clock's own fires events on time.
//
// Locks: the clock guards its own state with a mutex of its own, a leaf that is never held while an event
// runs or while its owner's mutex is taken, so NowMs and After may be called from anywhere, also with the
// owner's mutex held (a responder, for instance). The waits are made with the owner's mutex held and
// release it through the lock they are given while an event of the caller's runs or while they sleep.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace kestrove {

enum class EmulatedClock {
    Virtual,   // nothing sleeps: waits and time-outs only move the platform's clock
    RealTime,  // waits sleep, reads take the report latency, scheduled events fire on time
};

class PlatformClock {
public:
    using OwnerLock = std::unique_lock<std::mutex>;

    // An event due at a time. Owned events are the owner's own changes: they run with the owner's mutex
    // held, in time order with the owner's other changes. The others (actions of tests) run without it.
    struct Event {
        std::function<void()> action;
        bool owned = false;
    };

    // ownerMutex: the mutex of the clock's owner; the real-time thread takes it to run owned events.
    PlatformClock(EmulatedClock mode, std::mutex& ownerMutex);
    ~PlatformClock();
    PlatformClock(const PlatformClock&) = delete;
    PlatformClock& operator=(const PlatformClock&) = delete;

    EmulatedClock Mode() const { return mode_; }
    // Milliseconds since the clock was made.
    uint64_t NowMs() const;
    // Each read completes no earlier than this long after it started (0 by default).
    void SetReportLatency(uint32_t ms);
    uint32_t ReportLatency() const;

    // Runs event once the clock has moved on by delayMs, after the events due earlier or at that time.
    void After(uint64_t delayMs, Event event);

    // Called with the owner's mutex held (lock). Lets the clock reach targetMs: virtual, every event due
    // by then fires; real time, sleeps without the owner's mutex.
    void WaitUntil(OwnerLock& lock, uint64_t targetMs);
    // One step of a wait that also ends on a change of the owner's state, signalled on changed (under the
    // owner's mutex). Virtual: fires the first event due by targetMs and returns true, or moves the clock
    // to targetMs and returns false. Real time: waits on changed until targetMs and returns false.
    bool StepTowards(OwnerLock& lock, std::condition_variable& changed, uint64_t targetMs);

    // Ends the waits and the real-time thread (after the event it runs); events not yet due never fire.
    // Called without the owner's mutex held.
    void Stop();
    // Stop asked for: a wait in progress should give up.
    bool Stopping() const;

private:
    using TimePoint = std::chrono::steady_clock::time_point;

    uint64_t NowLocked() const;
    TimePoint At(uint64_t ms) const { return start_ + std::chrono::milliseconds(ms); }
    // Virtual: takes the first event due by targetMs, moving the clock to its time.
    bool TakeDue(uint64_t targetMs, Event& event);
    void RunWithOwnerLock(OwnerLock& lock, Event& event);
    void RealTimeLoop();

    const EmulatedClock mode_;
    const TimePoint start_;
    std::mutex& ownerMutex_;

    mutable std::mutex mutex_;     // guards the members below
    std::condition_variable due_;  // real time: a new first event, or Stop
    uint64_t virtualNow_ = 0;
    uint32_t latencyMs_ = 0;
    std::multimap<uint64_t, Event> events_;  // by due time; equal times in the order they were set
    bool stopping_ = false;

    std::thread thread_;  // real time only; last member, joined in Stop
};

}  // namespace kestrove

// SPDX-License-Identifier: MIT
// A device worker that a test holds until it lets it go, to close or end a window while a worker runs.
// Header-only. A worker is a plain function, so the gate is one for the process: Reset() it per test.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/activity_log.h"
#include "shell/main_window_ops.h"

namespace kestrove {

class WorkerGate {
public:
    static WorkerGate& Instance() {
        static WorkerGate gate;
        return gate;
    }

    void Reset() {
        std::lock_guard<std::mutex> guard(lock_);
        arrived_ = released_ = departed_ = 0;
    }
    // Until count workers have arrived (they then wait to be let go).
    void WaitForArrivals(int count) {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] { return arrived_ >= count; });
    }
    // Lets the next count waiting workers go.
    void Release(int count = 1) {
        std::lock_guard<std::mutex> guard(lock_);
        released_ += count;
        changed_.notify_all();
    }
    // Lets them go from another thread, which the caller joins once its wait is over.
    std::thread ReleaseFromAnotherThread(int count = 1) {
        return std::thread([this, count] { Release(count); });
    }
    // Workers that have been let go and have finished with their window.
    int Departed() {
        std::lock_guard<std::mutex> guard(lock_);
        return departed_;
    }

    // The worker's side: its place in the queue, the wait, its end.
    int Arrive() {
        std::lock_guard<std::mutex> guard(lock_);
        const int place = arrived_++;
        changed_.notify_all();
        return place;
    }
    void WaitForRelease(int place) {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] { return released_ > place; });
    }
    void Depart() {
        std::lock_guard<std::mutex> guard(lock_);
        ++departed_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int arrived_ = 0, released_ = 0, departed_ = 0;
};

// Logs "held", waits to be let go, then uses its window once more ("let go").
inline void HeldWorker(MainWindowOps& window) {
    WorkerGate& gate = WorkerGate::Instance();
    AppendLog(window, "held", 1);
    gate.WaitForRelease(gate.Arrive());
    AppendLog(window, "let go", 1);
    window.GetFirmwarePath();
    gate.Depart();
}

}  // namespace kestrove

// SPDX-License-Identifier: MIT
#include "shell/worker_set.h"

#include <algorithm>
#include <utility>

namespace kestrove {

// Runs each worker on a thread of its own and keeps a list entry for it until that thread is
// joined. Start adds the entry and launches the thread; when the worker's function returns, Finish
// marks the entry, notifies waiters and calls the wake function. JoinFinished takes the marked
// entries out and joins them, and WaitForAll repeats this until the list is empty. One mutex
// guards the list, the marks and the start count.
WorkerSet::WorkerSet(WakeCall wake, ThreadStarter startThread)
    : wake_(std::move(wake)), startThread_(std::move(startThread)) {
    if (!startThread_) startThread_ = [](std::function<void()> body) { return std::thread(std::move(body)); };
}

WorkerSet::~WorkerSet() { WaitForAll(); }

std::error_code WorkerSet::Start(WorkerEntry entry, MainWindowOps& window) {
    std::lock_guard<std::mutex> guard(lock_);
    // A std::list never moves its elements, so the reference the thread captures stays valid while
    // other workers come and go.
    Worker& worker = workers_.emplace_back();
    worker.entry = entry;
    try {
        // The body marks its end under the lock, so it cannot finish before the thread is stored.
        worker.thread = startThread_([this, entry, &window, &worker] {
            entry(window);
            Finish(worker);
        });
    } catch (const std::system_error& error) {
        // The lock is still held, so the last entry is the one added above; left in, it would
        // never finish and WaitForAll would wait forever.
        workers_.pop_back();
        return error.code();
    }
    ++started_;
    return {};
}

void WorkerSet::Finish(Worker& worker) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        worker.finished = true;
    }
    finished_.notify_all();
    if (wake_) wake_();
}

size_t WorkerSet::Running() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<size_t>(
        std::count_if(workers_.begin(), workers_.end(), [](const Worker& w) { return !w.finished; }));
}

bool WorkerSet::Running(WorkerEntry entry) const {
    std::lock_guard<std::mutex> guard(lock_);
    return std::any_of(workers_.begin(), workers_.end(),
                       [entry](const Worker& w) { return w.entry == entry && !w.finished; });
}

int WorkerSet::Started() const {
    std::lock_guard<std::mutex> guard(lock_);
    return started_;
}

size_t WorkerSet::JoinFinished() {
    std::list<Worker> finished;
    size_t left = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            // Taken before the splice, which moves the node into the other list and would lead the
            // loop there.
            const auto next = std::next(it);
            if (it->finished) finished.splice(finished.end(), workers_, it);
            it = next;
        }
        left = workers_.size();
    }
    // Outside the lock: a finished worker may still be waking its window.
    for (Worker& worker : finished)
        if (worker.thread.joinable()) worker.thread.join();
    return left;
}

void WorkerSet::WaitForAll() {
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(lock_);
            finished_.wait(guard, [this] {
                return std::all_of(workers_.begin(), workers_.end(), [](const Worker& w) { return w.finished; });
            });
        }
        // Not zero when a worker was started after the wait ended, so the loop waits again.
        if (JoinFinished() == 0) return;
    }
}

}  // namespace kestrove

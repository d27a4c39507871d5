// SPDX-License-Identifier: MIT
// The device workers a window has started: each on a thread of its own, joined by the set alone, so no
// worker outlives its window. The window supplies only how it is woken when a worker finishes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "shell/main_window_ops.h"

namespace kestrove {

class WorkerSet {
public:
    // Called on a worker's thread once it has finished (it counts as finished already), once per worker,
    // so the window thread can join it. The worker's thread ends right after; no lock of the set is held.
    using WakeCall = std::function<void()>;
    // Starts a thread running body; throws std::system_error when the system has none to give.
    using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

    explicit WorkerSet(WakeCall wake = {}, ThreadStarter startThread = {});
    ~WorkerSet();  // waits for every worker
    WorkerSet(const WorkerSet&) = delete;
    WorkerSet& operator=(const WorkerSet&) = delete;

    // Runs entry(window) on a new thread; the error when the system refused the thread (nothing started).
    std::error_code Start(WorkerEntry entry, MainWindowOps& window);

    // Workers started and not yet finished.
    size_t Running() const;
    bool Running(WorkerEntry entry) const;
    // Workers started so far.
    int Started() const;

    // Joins the workers that have finished; returns how many the set still holds (they were running).
    size_t JoinFinished();
    // Until every worker has finished and is joined, those they start meanwhile included. Not for a
    // thread whose service the workers wait for.
    void WaitForAll();

private:
    struct Worker {
        WorkerEntry entry = nullptr;
        std::thread thread;
        bool finished = false;
    };

    void Finish(Worker& worker);

    WakeCall wake_;
    ThreadStarter startThread_;
    mutable std::mutex lock_;  // everything below
    std::condition_variable finished_;
    std::list<Worker> workers_;
    int started_ = 0;
};

}  // namespace kestrove

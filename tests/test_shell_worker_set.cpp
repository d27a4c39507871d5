// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "shell/worker_set.h"
#include "tests/support/held_worker.h"
#include "tests/support/log_window.h"

namespace kestrove {
namespace {

// A window that starts workers on a set and counts its wake calls.
class CountingWindow : public LogWindow {
public:
    // A plain pointer that does not own the set. SetUp aims it at the fixture's set, so a test
    // that replaces the set has to aim it again before it starts a worker.
    WorkerSet* set = nullptr;  // where StartWorker starts workers
    std::vector<std::error_code> refused;

    void StartWorker(WorkerEntry entry) override {
        // Start reports failure by a non-zero error code, which tests as true; a successful start
        // leaves no trace in refused.
        if (std::error_code error = set->Start(entry, *this)) refused.push_back(error);
    }

    void Woken() {
        std::lock_guard<std::mutex> guard(lock_);
        ++wakes_;
        woken_.notify_all();
    }
    void WaitForWakes(int count) {
        std::unique_lock<std::mutex> guard(lock_);
        // The count is tested under the lock, so a wake that came before this call still counts.
        // Counts add up over the window's life: after WaitForWakes(1), WaitForWakes(3) waits for
        // two more.
        woken_.wait(guard, [&] { return wakes_ >= count; });
    }
    int Wakes() {
        std::lock_guard<std::mutex> guard(lock_);
        return wakes_;
    }

private:
    std::mutex lock_;
    std::condition_variable woken_;
    int wakes_ = 0;
};

WorkerGate& gate = WorkerGate::Instance();

// Waits to be let go.
void GatedWorker(MainWindowOps&) {
    gate.WaitForRelease(gate.Arrive());
    // Departing is the last act, so Departed() counts workers whose body has run to its end.
    gate.Depart();
}

// Ends at once.
void QuickWorker(MainWindowOps&) { gate.Depart(); }

// Waits to be let go, then starts a gated worker through its window, as a worker may.
void StartingWorker(MainWindowOps& window) {
    gate.WaitForRelease(gate.Arrive());
    // The new worker is started while this one still counts as running, so the set is never empty
    // between the two.
    window.StartWorker(GatedWorker);
    gate.Depart();
}

class WorkerSetTest : public ::testing::Test {
protected:
    CountingWindow window;
    // Declared after the window, so it is destroyed before it: the set's end waits for workers
    // that may still use the window and call Woken.
    std::unique_ptr<WorkerSet> set = std::make_unique<WorkerSet>([this] { window.Woken(); });

    void SetUp() override {
        // The gate is one instance shared by the tests, which check absolute counts; those of an
        // earlier test must not carry over.
        gate.Reset();
        window.set = set.get();
    }
};

TEST_F(WorkerSetTest, FinishedWorkersAreJoinedWhileOthersRun) {
    for (int i = 0; i < 3; ++i) window.StartWorker(GatedWorker);
    gate.WaitForArrivals(3);
    EXPECT_EQ(set->Running(), 3u);
    EXPECT_EQ(set->Started(), 3);

    gate.Release();
    // A worker counts as finished before its wake call, so after this wait Running() is settled at
    // two.
    window.WaitForWakes(1);
    EXPECT_EQ(set->Running(), 2u);
    EXPECT_EQ(set->JoinFinished(), 2u) << "the finished one is joined, the running ones stay";
    EXPECT_EQ(gate.Departed(), 1);

    // With the one let go above this makes three, the number of wakes awaited next.
    gate.Release(2);
    window.WaitForWakes(3);
    EXPECT_EQ(set->Running(), 0u);
    EXPECT_EQ(set->JoinFinished(), 0u);
    EXPECT_EQ(gate.Departed(), 3);
    EXPECT_EQ(set->Started(), 3);
    EXPECT_TRUE(window.refused.empty());
}

TEST_F(WorkerSetTest, RunningTellsWhichEntriesStillRun) {
    window.StartWorker(GatedWorker);
    window.StartWorker(QuickWorker);
    // The gated worker cannot end before the release, so the first wake can only come from the
    // other.
    window.WaitForWakes(1);  // the quick one
    EXPECT_TRUE(set->Running(GatedWorker));
    EXPECT_FALSE(set->Running(QuickWorker));
    gate.Release();
    set->WaitForAll();
    EXPECT_FALSE(set->Running(GatedWorker));
}

TEST_F(WorkerSetTest, TheWakeCallComesOncePerWorkerAfterItCountsAsFinished) {
    std::vector<size_t> runningWhenWoken;
    std::mutex lock;
    // The callback reaches the set through this pointer, which is filled in before the first
    // worker starts and so before the first wake.
    WorkerSet* observed = nullptr;
    set = std::make_unique<WorkerSet>([&] {
        std::lock_guard<std::mutex> guard(lock);
        runningWhenWoken.push_back(observed->Running());
        window.Woken();
    });
    observed = set.get();
    window.set = set.get();

    window.StartWorker(GatedWorker);
    window.StartWorker(GatedWorker);
    gate.WaitForArrivals(2);
    gate.Release();
    window.WaitForWakes(1);
    // Letting the workers go one at a time fixes the order: the first wake sees one worker
    // running, the second sees none, hence {1, 0}.
    gate.Release();
    window.WaitForWakes(2);
    // WaitForWakes can return while the last callback is still on its way out. This wait comes
    // before runningWhenWoken is read without its lock.
    set->WaitForAll();
    EXPECT_EQ(window.Wakes(), 2);
    EXPECT_EQ(runningWhenWoken, (std::vector<size_t>{1, 0}));

    set->WaitForAll();  // waiting again wakes nobody
    EXPECT_EQ(window.Wakes(), 2);
}

TEST_F(WorkerSetTest, WaitForAllWaitsForWorkersAndThoseTheyStart) {
    window.StartWorker(GatedWorker);
    window.StartWorker(StartingWorker);
    gate.WaitForArrivals(2);
    // The two, then the one the second starts (it arrives third).
    std::thread release = gate.ReleaseFromAnotherThread(3);
    set->WaitForAll();
    EXPECT_EQ(gate.Departed(), 3);
    EXPECT_EQ(set->Started(), 3);
    EXPECT_EQ(set->Running(), 0u);
    EXPECT_EQ(set->JoinFinished(), 0u);
    release.join();
}

TEST_F(WorkerSetTest, TheSetsEndWaitsForItsWorkers) {
    window.StartWorker(GatedWorker);
    window.StartWorker(StartingWorker);
    gate.WaitForArrivals(2);
    std::thread release = gate.ReleaseFromAnotherThread(3);
    // Destroys the set while two workers are held and a third is yet to be started; the counts
    // below hold only if the destructor waited for all three.
    set.reset();
    EXPECT_EQ(gate.Departed(), 3);
    EXPECT_EQ(window.Wakes(), 3);
    release.join();
}

TEST_F(WorkerSetTest, ARefusedThreadIsReportedAndLeavesNothingBehind) {
    int asked = 0;
    // The second argument replaces how the set makes threads. Its second call throws what
    // std::thread throws when the system has no thread to give.
    set = std::make_unique<WorkerSet>([this] { window.Woken(); },
                                      [&asked](std::function<void()> body) {
                                          if (++asked == 2)
                                              throw std::system_error(EAGAIN, std::generic_category(), "no thread");
                                          return std::thread(std::move(body));
                                      });
    window.set = set.get();

    window.StartWorker(GatedWorker);
    window.StartWorker(QuickWorker);  // refused
    window.StartWorker(QuickWorker);
    ASSERT_EQ(window.refused.size(), 1u);
    EXPECT_EQ(window.refused[0], std::error_code(EAGAIN, std::generic_category()));
    // Three were asked for and the second was refused, so only two count as started.
    EXPECT_EQ(set->Started(), 2);

    gate.Release();
    set->WaitForAll();
    EXPECT_EQ(gate.Departed(), 2);
    EXPECT_EQ(window.Wakes(), 2) << "a worker that never ran wakes nobody";
}

}  // namespace
}  // namespace kestrove

// SPDX-License-Identifier: MIT
// A HID platform that answers from a recording, in virtual time: nothing waits for a device, a Sleep
// or a time limit. Each call is matched against the recording; the first call that asks for something
// else than what was recorded stops the replay (every later call fails at once) and is kept as the
// difference.
//
// Order between threads. The recording is one sequence in the order calls ended. Each thread of the
// program is matched against one recorded thread by what it asks first (a device run by the path it
// opens, not by when it started; leading sleeps are answered until its first call tells it apart; of
// threads that ask the same, the one recorded first) and takes that thread's operations in order. A call waits until
// its operation is the first one not yet replayed, so the program's threads meet the platform in the recorded order: a
// worker's Sleep ends only after the broadcasts the window thread took during it. Three kinds of operations do not hold
// others up, because their timing is not the program's decision:
//  - Close: whichever thread lets a handle go last closes it; a close takes the first recorded close
//    of the same handle, from any thread, at any time;
//  - a broadcast poll that found nothing: skipped when that thread asks for something else, and not
//    missed at the end; a poll the recording does not have finds nothing;
//  - the descriptor StartNotifications returns becomes readable when the next operation to replay is a
//    poll that found broadcasts, so a window that polls on readiness takes them at the recorded point.
// Between two of its calls a worker changes the program's state (it may end its work and clear its busy
// flag); the recorded order tells what the other threads saw. So after a worker (any thread but the
// first) replayed an operation, the turn passes to another thread only once that worker calls the
// platform again or ends. The first thread (the window's) waits for events outside the platform and
// never holds the turn this way.
// That is one of two ways the recorded order can have come about when the window took broadcasts right
// after a worker's call: the other is that it took them while the worker had not yet acted on the call's
// result. The recording cannot tell them apart, so each such broadcast poll is a decision point: by
// default the worker goes on first; for the polls named in takeDuring the worker's call returns only
// after the window took them, and 5 ms of real time later, for the window to act on them (it does so
// without calling the platform, so nothing else tells when it is done). ReplayRecording (replay_driver.h) tries the
// other way at the last decision point before a difference. When the operation a thread waits for makes no progress for
// the stall time (its thread waits for something the recording cannot show, such as a lock held by the waiting thread),
// the waiting thread takes its own next operation out of turn; Reordered() counts those. Stalls are bounded: an
// operation of a recorded thread that no thread of the program plays, stalled on a second time, is one the program
// never asks for, and a replay (every attempt of it) waits out at most StallBudget's stalls; either is the difference
// at once, the operation stalled on against what was asked.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "hid/hid_platform.h"
#include "os/waitable_event.h"
#include "record/operation.h"

namespace kestrove::record {

struct ReplayDifference {
    size_t index = 0;      // the recorded operation; the number of operations: beyond the recording's end
    unsigned thread = 0;   // the recorded thread
    std::string recorded;  // what was recorded there, as DescribeRequest gives it
    std::string asked;     // what the program asked instead
};

// The stalls a whole replay may wait out: a few, and one more for each thousand recorded operations, so the
// time a replay takes grows with its recording, never with the stalls a changed recording makes.
class StallBudget {
public:
    explicit StallBudget(size_t operations) : left_(4 + operations / 1000) {}
    // False when the budget is spent.
    bool Take() {
        size_t left = left_.load();
        while (left > 0 && !left_.compare_exchange_weak(left, left - 1)) {}
        return left > 0;
    }

private:
    std::atomic<size_t> left_;
};

class ReplayPlatform : public HidPlatform {
public:
    // budget: shared by the attempts of one replay; null: this platform's own.
    explicit ReplayPlatform(std::vector<Operation> operations,
                            std::chrono::milliseconds stall = std::chrono::milliseconds(200),
                            std::set<size_t> takeDuring = {}, std::shared_ptr<StallBudget> budget = nullptr);
    // Operations shared with other replays of the same recording.
    explicit ReplayPlatform(std::shared_ptr<const std::vector<Operation>> operations,
                            std::chrono::milliseconds stall = std::chrono::milliseconds(200),
                            std::set<size_t> takeDuring = {}, std::shared_ptr<StallBudget> budget = nullptr);
    ~ReplayPlatform() override;
    ReplayPlatform(const ReplayPlatform&) = delete;
    ReplayPlatform& operator=(const ReplayPlatform&) = delete;

    // The first difference found so far.
    std::optional<ReplayDifference> Difference() const;
    // After the program has ended: when no difference was found, the first recorded operation the
    // program never asked for becomes the difference. Returns the difference, if any.
    std::optional<ReplayDifference> Finish();
    size_t Replayed() const;   // operations matched
    size_t Reordered() const;  // taken out of turn after a stall
    uint64_t NowUs() const;    // virtual time: the recorded end of the last operation replayed
    // The decision points met so far (indices of broadcast polls), in order.
    std::vector<size_t> DecisionPoints() const;

    std::unique_ptr<HidInterfaceSet> GetInterfaceSet() override;
    HidHandle OpenProbe(const std::string& path) override;
    bool GetAttributes(HidHandle probe, HidAttributes& attributes) override;
    CapsResult GetCaps(HidHandle probe, HidCaps& caps) override;
    HidHandle OpenReadWrite(const std::string& path) override;
    int LastOpenError() override;
    void Close(HidHandle handle) override;
    TransferResult Write(HidHandle handle, const uint8_t* data, size_t length, uint32_t timeoutMs) override;
    TransferResult Read(HidHandle handle, uint8_t* data, size_t length, uint32_t timeoutMs) override;
    bool SetNumInputBuffers(HidHandle handle, unsigned count) override;
    void Sleep(uint32_t ms) override;
    int StartNotifications() override;
    std::vector<DeviceBroadcast> TakeBroadcasts() override;

private:
    class ReplaySet;
    using Lock = std::unique_lock<std::mutex>;

    // The recorded operation matching asked, or null when the replay has stopped.
    const Operation* Take(const Operation& asked);
    const Operation* TakeCloseLocked(const Operation& asked);
    // The recorded thread the calling thread plays; nothing when the replay has stopped, or when the
    // call was answered before the thread is known (provisional).
    std::optional<unsigned> ThreadLocked(const Operation& asked, Lock& lock, bool& provisional);
    // The recorded threads not played yet whose first requests are asked, in order.
    std::vector<unsigned> CandidatesLocked(const std::vector<Operation>& asked) const;
    // The operation at position of thread's stream, polls that found nothing left out.
    size_t FirstIndexLocked(unsigned thread, size_t position) const;
    // For a thread whose first call nothing recorded asked.
    std::optional<unsigned> UnmatchedThreadLocked(const Operation& asked, Lock& lock);
    // Waits until index is next or nothing moved for the stall time. False when the replay stopped.
    bool WaitForTurnLocked(size_t index, const Operation& asked, Lock& lock);
    // Until done() holds, the replay stops, or nothing moved for the stall time.
    void WaitForLocked(const std::function<bool()>& done, const Operation& asked, Lock& lock);
    // Nothing moved for the stall time while asked waited: counted, and the difference when the stall is one
    // too many (see the class comment).
    void StalledLocked(const Operation& asked);
    void ConsumeLocked(size_t index);
    void DifferLocked(size_t index, unsigned thread, const std::string& recorded, const Operation& asked);
    bool Holds(size_t index) const;  // later operations wait for this one
    bool Optional(size_t index) const;
    void UpdateDescriptorLocked();
    // Another thread than the caller's holds the turn (see above).
    bool HeldElsewhereLocked(uint64_t serial) const;
    void ThreadEnded(uint64_t serial);
    // The next operation belongs to a thread that has ended: a difference.
    void CheckHeadLocked();

    const std::shared_ptr<const std::vector<Operation>> shared_;
    const std::vector<Operation>& ops_;
    const std::chrono::milliseconds stall_;
    const std::set<size_t> takeDuring_;
    const std::shared_ptr<StallBudget> budget_;
    std::map<size_t, unsigned> stallsAt_;  // per operation stalled on: how often
    std::vector<size_t> decisionPoints_;
    std::vector<std::vector<size_t>> streams_;      // per recorded thread, without closes
    std::map<int64_t, std::deque<size_t>> closes_;  // per handle, recorded closes not yet taken

    mutable std::mutex lock_;
    std::condition_variable moved_;
    std::vector<bool> consumed_;
    size_t head_ = 0;                                 // first operation not replayed that holds others up
    std::vector<size_t> next_;                        // per recorded thread: position in its stream
    std::unordered_map<uint64_t, unsigned> threads_;  // thread serial -> recorded thread
    // Thread serial -> the calls of a thread not yet known, answered already.
    std::unordered_map<uint64_t, std::vector<Operation>> unplaced_;
    std::vector<bool> threadTaken_;
    std::vector<bool> threadGone_;  // per recorded thread: its thread has ended
    uint64_t progress_ = 0;
    size_t replayed_ = 0, reordered_ = 0;
    uint64_t nowUs_ = 0;
    std::optional<ReplayDifference> difference_;
    uint64_t holder_ = 0;                                         // serial of the worker holding the turn, 0: none
    std::shared_ptr<std::function<void(uint64_t)>> threadEnded_;  // called by a worker's thread as it ends
    std::unique_ptr<WaitableEvent> event_;                        // what StartNotifications hands out
    bool signalled_ = false;
};

}  // namespace kestrove::record

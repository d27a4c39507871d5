// SPDX-License-Identifier: MIT
#include "record/replay_platform.h"

#include <algorithm>
#include <cstring>

#include "record/recording_platform.h"

namespace kestrove::record {

namespace {

// These three texts take the place of a request in a ReplayDifference when one side has none to
// describe.
const char* const END_OF_RECORDING = "(the recording ends here)";
const char* const PROGRAM_ENDED = "(nothing: the program ended)";
// How long a worker waits after the window took broadcasts during its call (see the decision points).
constexpr std::chrono::milliseconds kWindowGrace(5);
const char* const THREAD_ENDED = "(nothing: that thread had ended)";

// Builds the request half of an operation; callers add the members their call has before passing
// it to Take. The handle -1 is for calls that have none.
Operation Asked(OpKind kind, int64_t handle = -1) {
    Operation op;
    op.kind = kind;
    op.handle = handle;
    return op;
}

// What a poll the recording does not have finds.
const Operation NOTHING_POLLED = Asked(OpKind::TakeBroadcasts);

// Tells the replay platforms a worker played for that its thread has ended.
struct ThreadEndNotice {
    // Weak pointers, so that a platform destroyed before the thread ends is passed over. It is a
    // list because one thread may have played for several platforms.
    std::vector<std::weak_ptr<std::function<void(uint64_t)>>> platforms;
    ~ThreadEndNotice() {
        for (auto& platform : platforms)
            if (auto ended = platform.lock()) (*ended)(ThreadSerial());
    }
};
// Being thread_local, it is destroyed when its thread exits, and that destructor is what reports
// the end.
thread_local ThreadEndNotice threadEndNotice;

}  // namespace

// The set's recorded number serves as the handle of its enumerations. It keeps a reference to the
// platform and must not outlive it.
class ReplayPlatform::ReplaySet : public HidInterfaceSet {
public:
    ReplaySet(ReplayPlatform& platform, int64_t number) : platform_(platform), number_(number) {}

    EnumResult Enumerate(size_t index, std::string& path) override {
        Operation asked = Asked(OpKind::Enumerate, number_);
        asked.index = index;
        const Operation* op = platform_.Take(asked);
        // A null from Take means the replay has already differed; path is then left untouched.
        if (!op) return EnumResult::Failed;
        if (op->result == static_cast<int64_t>(EnumResult::Ok)) path = op->path;
        return static_cast<EnumResult>(op->result);
    }

private:
    ReplayPlatform& platform_;
    const int64_t number_;
};

ReplayPlatform::ReplayPlatform(std::vector<Operation> operations, std::chrono::milliseconds stall,
                               std::set<size_t> takeDuring, std::shared_ptr<StallBudget> budget)
    : ReplayPlatform(std::make_shared<const std::vector<Operation>>(std::move(operations)), stall,
                     std::move(takeDuring), std::move(budget)) {}

// Sorts the recorded operations for matching. ops_ keeps the recorded order, streams_[t] lists the
// indices of thread t's calls, and closes_ queues the closes by handle. If 0 is an open by thread
// 0, 1 a close and 2 a read by thread 1, then streams_ is {0} and {2} and the close waits under
// its handle. head_ is the first operation not yet played that holds the others up. Without a
// budget from the caller, this platform gets its own.
ReplayPlatform::ReplayPlatform(std::shared_ptr<const std::vector<Operation>> operations,
                               std::chrono::milliseconds stall, std::set<size_t> takeDuring,
                               std::shared_ptr<StallBudget> budget)
    : shared_(std::move(operations)),
      ops_(*shared_),
      stall_(stall),
      takeDuring_(std::move(takeDuring)),
      budget_(budget ? std::move(budget) : std::make_shared<StallBudget>(ops_.size())),
      consumed_(ops_.size(), false) {
    for (size_t i = 0; i < ops_.size(); ++i) {
        const Operation& op = ops_[i];
        // A close is matched by its handle alone, so it belongs to no thread's stream.
        if (op.kind == OpKind::Close) {
            closes_[op.handle].push_back(i);
            continue;
        }
        if (op.thread >= streams_.size()) streams_.resize(op.thread + 1);
        streams_[op.thread].push_back(i);
    }
    next_.assign(streams_.size(), 0);
    threadTaken_.assign(streams_.size(), false);
    threadGone_.assign(streams_.size(), false);
    while (head_ < ops_.size() && !Holds(head_)) ++head_;
    // Shared so that threads can hold it weakly. The callback uses this, so it must not be
    // reachable once the platform is gone.
    threadEnded_ = std::make_shared<std::function<void(uint64_t)>>([this](uint64_t serial) { ThreadEnded(serial); });
}

// Drops the platform's own reference; a thread that ends later finds its weak pointer expired.
ReplayPlatform::~ReplayPlatform() { threadEnded_.reset(); }

// A poll that found nothing. How often a program polls depends on timing, so such an operation may
// be skipped without a difference.
bool ReplayPlatform::Optional(size_t index) const {
    const Operation& op = ops_[index];
    return op.kind == OpKind::TakeBroadcasts && op.broadcasts.empty();
}

// Whether later operations must wait for this one. Closes and empty polls are never waited for, so
// head_ does not stop on them.
bool ReplayPlatform::Holds(size_t index) const { return ops_[index].kind != OpKind::Close && !Optional(index); }

std::optional<ReplayDifference> ReplayPlatform::Difference() const {
    std::lock_guard<std::mutex> guard(lock_);
    return difference_;
}

// Call it when the program has returned. With no difference so far, the first recorded operation
// that was not played becomes one; closes count here, although they hold nobody up, and empty
// polls do not.
std::optional<ReplayDifference> ReplayPlatform::Finish() {
    Lock lock(lock_);
    if (difference_) return difference_;
    for (size_t i = 0; i < ops_.size(); ++i) {
        if (consumed_[i] || Optional(i)) continue;
        ReplayDifference difference{i, ops_[i].thread, DescribeRequest(ops_[i]), PROGRAM_ENDED};
        difference_ = difference;
        break;
    }
    return difference_;
}

// Indices of broadcast takes that directly followed a worker's call, in the order they were met.
// ReplayRecording picks one from them to play the other way in its next attempt.
std::vector<size_t> ReplayPlatform::DecisionPoints() const {
    std::lock_guard<std::mutex> guard(lock_);
    return decisionPoints_;
}

size_t ReplayPlatform::Replayed() const {
    std::lock_guard<std::mutex> guard(lock_);
    return replayed_;
}

size_t ReplayPlatform::Reordered() const {
    std::lock_guard<std::mutex> guard(lock_);
    return reordered_;
}

// Virtual time: the latest recorded end among the operations played so far.
uint64_t ReplayPlatform::NowUs() const {
    std::lock_guard<std::mutex> guard(lock_);
    return nowUs_;
}

// ---- matching ----

void ReplayPlatform::DifferLocked(size_t index, unsigned thread, const std::string& recorded, const Operation& asked) {
    // The first difference stands, as later ones may only follow from it. Once it is set, Take
    // returns null and the waits end, so the program can run out.
    if (difference_) return;
    difference_ = ReplayDifference{index, thread, recorded, DescribeRequest(asked)};
    UpdateDescriptorLocked();  // a window waiting for broadcasts wakes up and finds none
    moved_.notify_all();
}

void ReplayPlatform::ThreadEnded(uint64_t serial) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = threads_.find(serial);
    if (found != threads_.end()) threadGone_[found->second] = true;
    // A worker gives up the turn at its next call. One that has ended makes no more calls, so the
    // turn is released for it here.
    if (holder_ == serial) holder_ = 0;
    CheckHeadLocked();
    UpdateDescriptorLocked();
    moved_.notify_all();
}

void ReplayPlatform::CheckHeadLocked() {
    // A recorded call cannot come any more once the thread playing it is gone, so this is reported
    // at once without waiting for a stall. head_ is not a close, so its thread has an entry in
    // threadGone_.
    if (difference_ || head_ >= ops_.size() || !threadGone_[ops_[head_].thread]) return;
    difference_ = ReplayDifference{head_, ops_[head_].thread, DescribeRequest(ops_[head_]), THREAD_ENDED};
    UpdateDescriptorLocked();
    moved_.notify_all();
}

// A holder_ of 0 means that no worker has the turn.
bool ReplayPlatform::HeldElsewhereLocked(uint64_t serial) const { return holder_ != 0 && holder_ != serial; }

void ReplayPlatform::UpdateDescriptorLocked() {
    if (!event_) return;
    // The window may wake when the next operation is its take of broadcasts and no worker has the
    // turn, or when there is a difference. head_ skips empty polls, so there are broadcasts to
    // take.
    const bool ready = difference_ || (holder_ == 0 && head_ < ops_.size() &&
                                       ops_[head_].kind == OpKind::TakeBroadcasts && !consumed_[head_]);
    // signalled_ remembers the event's state, so it is set or reset only when that changes.
    if (ready && !signalled_)
        event_->Set();
    else if (!ready && signalled_)
        event_->Reset();
    signalled_ = ready;
}

void ReplayPlatform::ConsumeLocked(size_t index) {
    consumed_[index] = true;
    ++replayed_;
    // Waiting threads compare this count to tell a replay that moves on from one that is stuck.
    ++progress_;
    // Operations can be played out of order, and the maximum keeps the clock from running back:
    // after one that ended at 500, one with atUs 100 and tookUs 50 leaves it at 500.
    nowUs_ = std::max(nowUs_, ops_[index].atUs + ops_[index].tookUs);
    while (head_ < ops_.size() && (consumed_[head_] || !Holds(head_))) ++head_;
    CheckHeadLocked();
    UpdateDescriptorLocked();
    moved_.notify_all();
}

// Called when nothing moved for a whole stall. Normally it only counts the stall, and the caller
// goes on out of turn; it declares a difference when the budget is spent or the awaited thread
// does not appear.
void ReplayPlatform::StalledLocked(const Operation& asked) {
    ++reordered_;
    const bool spent = !budget_->Take();
    bool neverAsked = false;
    if (head_ < ops_.size()) {
        const unsigned thread = ops_[head_].thread;
        // The stall is counted only while no running thread plays the thread at the head. The
        // first such stall gives it time to start; the second at the same operation ends the
        // replay.
        neverAsked = thread < threadTaken_.size() && !threadTaken_[thread] && ++stallsAt_[head_] >= 2;
    }
    if (!spent && !neverAsked) return;
    // Past the last operation there is no recorded request to show, so the index is the size of
    // the list and the thread 0.
    const size_t at = std::min(head_, ops_.size());
    DifferLocked(at, at < ops_.size() ? ops_[at].thread : 0,
                 at < ops_.size() ? DescribeRequest(ops_[at]) : END_OF_RECORDING, asked);
}

// Returns when done() holds, on a difference or after a stall, so the caller cannot take done()
// for granted. The lock is released while waiting.
void ReplayPlatform::WaitForLocked(const std::function<bool()>& done, const Operation& asked, Lock& lock) {
    while (!difference_ && !done()) {
        const uint64_t progress = progress_;
        // Any progress ends this wait and the loop starts a new one, so stall_ measures time
        // without a played operation, not the whole waiting time.
        if (!moved_.wait_for(lock, stall_, [&] { return difference_ || done() || progress_ != progress; })) {
            StalledLocked(asked);
            return;
        }
    }
}

// False means there is a difference. True means it is the caller's turn or that it stalled and may
// go ahead out of turn.
bool ReplayPlatform::WaitForTurnLocked(size_t index, const Operation& asked, Lock& lock) {
    const uint64_t serial = ThreadSerial();
    auto myTurn = [&] { return head_ == index && !HeldElsewhereLocked(serial); };
    while (!difference_ && !myTurn()) {
        const uint64_t progress = progress_;
        const uint64_t holder = holder_;
        // A change of holder restarts the wait as well, since a worker that gives up its turn is a
        // sign of life even when no operation was played.
        const bool moved = moved_.wait_for(
            lock, stall_, [&] { return difference_ || myTurn() || progress_ != progress || holder_ != holder; });
        if (!moved) {
            StalledLocked(asked);
            break;
        }
    }
    return !difference_;
}

// The recorded threads, not yet played by anyone, whose first operations match the calls in asked
// one by one. Empty polls in the recording are passed over unless the call is itself a poll.
std::vector<unsigned> ReplayPlatform::CandidatesLocked(const std::vector<Operation>& asked) const {
    std::vector<unsigned> candidates;
    for (unsigned t = 0; t < streams_.size(); ++t) {
        if (threadTaken_[t]) continue;
        size_t at = 0;
        bool same = true;
        for (const Operation& call : asked) {
            const std::vector<size_t>& stream = streams_[t];
            while (call.kind != OpKind::TakeBroadcasts && at < stream.size() && Optional(stream[at])) ++at;
            same = at < stream.size() && SameRequest(ops_[stream[at]], call);
            if (!same) break;
            ++at;
        }
        if (same) candidates.push_back(t);
    }
    return candidates;
}

// The index of a thread's operation at a position counted from 0 without empty polls. In a stream
// {4, 7, 9} where 4 is an empty poll, position 1 gives 9. A stream that is too short gives
// ops_.size(), which sorts after every real index.
size_t ReplayPlatform::FirstIndexLocked(unsigned thread, size_t position) const {
    const std::vector<size_t>& stream = streams_[thread];
    size_t at = 0;
    for (size_t i = 0; i < stream.size(); ++i) {
        if (Optional(stream[i])) continue;
        if (at++ == position) return stream[i];
    }
    return ops_.size();
}

// Finds the recorded thread that the calling thread plays. An empty result with provisional set
// means the call is to be answered without a thread; without it, there is a difference.
std::optional<unsigned> ReplayPlatform::ThreadLocked(const Operation& asked, Lock& lock, bool& provisional) {
    provisional = false;
    const uint64_t serial = ThreadSerial();
    const auto found = threads_.find(serial);
    if (found != threads_.end()) return found->second;

    // A new thread plays the recorded thread that asked the same: the device run that opens the same
    // path, whatever order the threads started in. Calls that tell nothing apart (the sleeps a run may
    // start with) are answered before the thread is known, in the order the first of them was recorded.
    std::vector<Operation>& calls = unplaced_[serial];
    calls.push_back(asked);
    const std::vector<unsigned> candidates = CandidatesLocked(calls);
    if (candidates.size() > 1 && asked.kind == OpKind::Sleep) {
        std::set<size_t> indices;
        // The current call is the last in calls, so its position in each candidate is calls.size()
        // - 1.
        for (unsigned t : candidates) indices.insert(FirstIndexLocked(t, calls.size() - 1));
        WaitForLocked([&] { return indices.count(head_) && !HeldElsewhereLocked(serial); }, asked, lock);
        // Nothing is consumed yet: which candidate's sleep this was is settled only when the
        // thread is known.
        provisional = true;
        return std::nullopt;
    }
    std::optional<unsigned> thread;
    if (!candidates.empty()) {
        // Among threads that asked the same so far, the one recorded first.
        for (unsigned t : candidates)
            if (!thread || FirstIndexLocked(t, 0) < FirstIndexLocked(*thread, 0)) thread = t;
    } else {
        thread = UnmatchedThreadLocked(asked, lock);
        if (!thread) {
            DifferLocked(ops_.size(), 0, END_OF_RECORDING, asked);
            unplaced_.erase(serial);
            return std::nullopt;
        }
    }
    threadTaken_[*thread] = true;
    threads_.emplace(serial, *thread);
    // Thread 0 is left out, so its end is not reported and it is never marked as gone.
    if (*thread != 0) threadEndNotice.platforms.push_back(threadEnded_);
    // The calls answered before the thread was known are its first operations.
    calls.pop_back();
    const std::vector<size_t>& stream = streams_[*thread];
    size_t& next = next_[*thread];
    for (size_t i = 0; i < calls.size() && next < stream.size(); ++i) {
        while (next < stream.size() && Optional(stream[next])) ConsumeLocked(stream[next++]);
        if (next < stream.size()) ConsumeLocked(stream[next++]);
    }
    unplaced_.erase(serial);
    return thread;
}

std::optional<unsigned> ReplayPlatform::UnmatchedThreadLocked(const Operation& asked, Lock& lock) {
    // Nothing recorded asked this first: the recorded thread whose first operation comes next, after a
    // stall the first one not played yet. The difference shows when the thread's calls are compared.
    auto headThreadFree = [&] {
        return head_ < ops_.size() && ops_[head_].thread < threadTaken_.size() && !threadTaken_[ops_[head_].thread];
    };
    while (!difference_ && !headThreadFree()) {
        const uint64_t progress = progress_;
        if (!moved_.wait_for(lock, stall_, [&] { return difference_ || headThreadFree() || progress_ != progress; })) {
            StalledLocked(asked);
            break;
        }
    }
    if (difference_) return std::nullopt;
    // Preferred even after a stall; failing that, the lowest-numbered thread that has operations
    // and is not played yet is taken. No thread left means no result.
    if (headThreadFree()) return ops_[head_].thread;
    for (unsigned t = 0; t < streams_.size(); ++t)
        if (!threadTaken_[t] && !streams_[t].empty()) return t;
    return std::nullopt;
}

// A close needs no turn and may come from any thread. A handle number can occur again in a
// recording, so its closes are used up in recorded order.
const Operation* ReplayPlatform::TakeCloseLocked(const Operation& asked) {
    auto found = closes_.find(asked.handle);
    if (found == closes_.end() || found->second.empty()) {
        const size_t at = std::min(head_, ops_.size());
        DifferLocked(at, at < ops_.size() ? ops_[at].thread : 0,
                     at < ops_.size() ? DescribeRequest(ops_[at]) : END_OF_RECORDING, asked);
        return nullptr;
    }
    const size_t index = found->second.front();
    found->second.pop_front();
    ConsumeLocked(index);
    return &ops_[index];
}

// Every call of the program comes through here. It finds the caller's recorded thread, waits for
// the turn, compares the request and returns the recorded operation, whose answer the caller
// passes on. Null means the replay has differed. Thread 0 plays without keeping the turn; a worker
// keeps it after its call returns, so that what it does with the answer is finished before the
// others go on.
const Operation* ReplayPlatform::Take(const Operation& asked) {
    Lock lock(lock_);
    if (difference_) return nullptr;
    if (asked.kind == OpKind::Close) return TakeCloseLocked(asked);
    const uint64_t serial = ThreadSerial();
    if (holder_ == serial) {
        holder_ = 0;  // calling again: the turn may pass
        UpdateDescriptorLocked();
        moved_.notify_all();
    }
    bool provisional = false;
    const std::optional<unsigned> thread = ThreadLocked(asked, lock, provisional);
    // The caller gets its own request back, which is enough for a sleep, as Sleep ignores the
    // answer.
    if (provisional) return difference_ ? nullptr : &asked;
    if (!thread) return nullptr;
    const std::vector<size_t>& stream = streams_[*thread];
    size_t& next = next_[*thread];

    // Polls that found nothing give way to whatever this thread asks instead.
    while (asked.kind != OpKind::TakeBroadcasts && next < stream.size() && Optional(stream[next]))
        ConsumeLocked(stream[next++]);
    // The thread's next recorded call is not a poll, or there is none: the poll finds nothing and
    // uses up no operation, so extra polls make no difference.
    if (next >= stream.size() || ops_[stream[next]].kind != asked.kind) {
        if (asked.kind == OpKind::TakeBroadcasts) return &NOTHING_POLLED;
    }
    if (next >= stream.size()) {
        DifferLocked(ops_.size(), *thread, END_OF_RECORDING, asked);
        return nullptr;
    }
    const size_t index = stream[next];
    // An empty poll is answered without waiting, since nothing depends on its place in the order.
    if (!Optional(index) && !WaitForTurnLocked(index, asked, lock)) return nullptr;
    if (!SameRequest(ops_[index], asked)) {
        DifferLocked(index, *thread, DescribeRequest(ops_[index]), asked);
        return nullptr;
    }
    ++next;
    if (*thread == 0) {
        ConsumeLocked(index);
        return &ops_[index];
    }
    // A worker's call: find the next operation that holds the others up.
    size_t after = index + 1;
    while (after < ops_.size() && (consumed_[after] || !Holds(after))) ++after;
    // The recording does not tell whether the window took these broadcasts while the worker's call
    // was still running or after it. By default it is played as after; an index in takeDuring_
    // chooses during.
    const bool decision = after < ops_.size() && ops_[after].kind == OpKind::TakeBroadcasts && ops_[after].thread == 0;
    if (decision) decisionPoints_.push_back(after);
    if (decision && takeDuring_.count(after)) {
        // The window takes the broadcasts before this call returns.
        ConsumeLocked(index);
        WaitForLocked([&] { return consumed_[after]; }, asked, lock);
        // The window acts on what it took outside the platform; give it a moment before the worker goes on.
        moved_.wait_for(lock, kWindowGrace, [&] { return difference_.has_value(); });
        return difference_ ? nullptr : &ops_[index];
    }
    // Set before ConsumeLocked, which updates the event: with no holder, the window would be woken
    // before the worker has dealt with the answer.
    holder_ = serial;
    ConsumeLocked(index);
    return &ops_[index];
}

// ---- HidPlatform ----

std::unique_ptr<HidInterfaceSet> ReplayPlatform::GetInterfaceSet() {
    const Operation* op = Take(Asked(OpKind::InterfaceSet));
    // A recorded set number of 0 is played as a failure to get a set.
    if (!op || op->result == 0) return nullptr;
    return std::make_unique<ReplaySet>(*this, op->result);
}

HidHandle ReplayPlatform::OpenProbe(const std::string& path) {
    Operation asked = Asked(OpKind::OpenProbe);
    asked.path = path;
    const Operation* op = Take(asked);
    return op ? static_cast<HidHandle>(op->result) : INVALID_HID_HANDLE;
}

bool ReplayPlatform::GetAttributes(HidHandle probe, HidAttributes& attributes) {
    const Operation* op = Take(Asked(OpKind::GetAttributes, probe));
    if (!op) return false;
    // The recorded attributes are handed over even when the call is then reported as failed.
    attributes = op->attributes;
    return op->result != 0;
}

CapsResult ReplayPlatform::GetCaps(HidHandle probe, HidCaps& caps) {
    const Operation* op = Take(Asked(OpKind::GetCaps, probe));
    if (!op) return CapsResult::Failed;
    caps = op->caps;
    return static_cast<CapsResult>(op->result);
}

namespace {

// Why this thread's last read/write open failed, as recorded.
thread_local int lastOpenError = 0;

}  // namespace

HidHandle ReplayPlatform::OpenReadWrite(const std::string& path) {
    Operation asked = Asked(OpKind::OpenReadWrite);
    asked.path = path;
    const Operation* op = Take(asked);
    // Set at each open, so an earlier error does not linger; it is 0 when the replay has differed.
    lastOpenError = op ? op->openError : 0;
    return op ? static_cast<HidHandle>(op->result) : INVALID_HID_HANDLE;
}

int ReplayPlatform::LastOpenError() { return lastOpenError; }

void ReplayPlatform::Close(HidHandle handle) { Take(Asked(OpKind::Close, handle)); }

TransferResult ReplayPlatform::Write(HidHandle handle, const uint8_t* data, size_t length, uint32_t timeoutMs) {
    Operation asked = Asked(OpKind::Write, handle);
    // The bytes are part of the request, so that a write can be compared by what it sends.
    asked.data.assign(data, data + length);
    asked.length = static_cast<uint32_t>(length);
    asked.value = timeoutMs;
    const Operation* op = Take(asked);
    return op ? static_cast<TransferResult>(op->result) : TransferResult::Failed;
}

TransferResult ReplayPlatform::Read(HidHandle handle, uint8_t* data, size_t length, uint32_t timeoutMs) {
    Operation asked = Asked(OpKind::Read, handle);
    asked.length = static_cast<uint32_t>(length);
    asked.value = timeoutMs;
    const Operation* op = Take(asked);
    if (!op) return TransferResult::Failed;
    // Copied whatever the result was; the smaller of the two sizes bounds the copy. The bytes are
    // an answer, so the request above leaves them out.
    std::memcpy(data, op->data.data(), std::min(length, op->data.size()));
    return static_cast<TransferResult>(op->result);
}

bool ReplayPlatform::SetNumInputBuffers(HidHandle handle, unsigned count) {
    Operation asked = Asked(OpKind::SetNumInputBuffers, handle);
    asked.value = count;
    const Operation* op = Take(asked);
    return op && op->result != 0;
}

// No real time passes for the sleep itself; only waiting for the turn takes any. The virtual clock
// moves when the operation is consumed.
void ReplayPlatform::Sleep(uint32_t ms) {
    Operation asked = Asked(OpKind::Sleep);
    asked.value = ms;
    Take(asked);
}

int ReplayPlatform::StartNotifications() {
    const Operation* op = Take(Asked(OpKind::StartNotifications));
    if (!op || op->result < 0) return -1;
    // Taken only now, because Take above locks the same mutex itself.
    Lock lock(lock_);
    if (!event_) event_ = std::make_unique<WaitableEvent>();
    if (!event_->Valid()) return -1;
    event_->Reset();
    // Brings the flag in line with the event just reset. The update that follows then signals
    // again if broadcasts are already next, which would otherwise go unnoticed.
    signalled_ = false;
    UpdateDescriptorLocked();
    return event_->Waitable();
}

std::vector<DeviceBroadcast> ReplayPlatform::TakeBroadcasts() {
    const Operation* op = Take(Asked(OpKind::TakeBroadcasts));
    // After a difference the list is empty, so a window woken by it finds nothing to act on.
    return op ? op->broadcasts : std::vector<DeviceBroadcast>();
}

}  // namespace kestrove::record

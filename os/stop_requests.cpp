// SPDX-License-Identifier: MIT
#include "os/stop_requests.h"

#include "os/stop_handling.h"

namespace kestrove {

namespace stop_handling {

namespace {

// Keeps what a stop request's handler works on in lock-free atomics. A request goes through Note,
// which records the first number, sets the published targets and last sets the announced event, so
// a waiter woken by it finds the number in place. The published list is the buffer of the living
// StopRequests' own vector, not a copy. The constructor therefore installs the handler after
// everything is published, and the destructor removes it before withdrawing anything.
std::atomic<std::atomic<int>* const*> targets{nullptr};
std::atomic<size_t> targetCount{0};
std::atomic<int> first{0};
std::atomic<size_t> redrawnLines{1};
std::atomic<WaitableEvent*> announced{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<size_t>::is_always_lock_free &&
                  std::atomic<intptr_t>::is_always_lock_free &&
                  std::atomic<std::atomic<int>* const*>::is_always_lock_free &&
                  std::atomic<WaitableEvent*>::is_always_lock_free,
              "the stop handlers need lock-free atomics");

// The exchange takes place only while target is 0: after a 2, a later 15 leaves the 2 standing.
void SetFirst(std::atomic<int>& target, int request) {
    int none = 0;
    target.compare_exchange_strong(none, request);
}

// The count goes in last: a handler that comes between the two stores still finds the 0 left by
// Withdraw and touches no target.
void Publish(const std::vector<std::atomic<int>*>& list) {
    targets.store(list.data());
    targetCount.store(list.size());
}

void Withdraw() {
    targetCount.store(0);
    targets.store(nullptr);
}

}  // namespace

std::atomic<intptr_t> redrawnTerminal{-1};

void Note(int request) {
    SetFirst(first, request);
    std::atomic<int>* const* list = targets.load();
    const size_t count = targetCount.load();
    for (size_t i = 0; list && i < count; ++i) SetFirst(*list[i], request);
    if (WaitableEvent* event = announced.load()) event->Set();
}

size_t Clearing(char (&bytes)[CLEARING_SIZE]) {
    size_t up = redrawnLines.load();
    size_t length = 0;
    if (up <= 1) {
        for (char c : {'\r', '\033', '[', 'K'}) bytes[length++] = c;
        return length;
    }
    // Up to the area's first line, then everything from there cleared.
    --up;
    // Digits come out last first and are written backwards: 13 lines give up = 12, stored as "21"
    // and sent as ESC [12A, then a carriage return and ESC [J. A 64-bit count has at most 20
    // digits, so the sequence takes at most 27 of the 32 bytes.
    char digits[24];
    size_t count = 0;
    for (; up > 0 && count < sizeof digits; up /= 10) digits[count++] = char('0' + up % 10);
    bytes[length++] = '\033';
    bytes[length++] = '[';
    while (count > 0) bytes[length++] = digits[--count];
    for (char c : {'A', '\r', '\033', '[', 'J'}) bytes[length++] = c;
    return length;
}

}  // namespace stop_handling

StopRequests::StopRequests(std::vector<std::atomic<int>*> targets) : targets_(std::move(targets)) {
    stop_handling::first.store(0);
    stop_handling::Withdraw();
    stop_handling::Publish(targets_);
    stop_handling::announced.store(&received_);
    stop_handling::InstallNoting();
}

StopRequests::~StopRequests() {
    stop_handling::RemoveNoting();
    stop_handling::Withdraw();
    stop_handling::announced.store(nullptr);
}

void StopRequests::SetTargets(std::vector<std::atomic<int>*> targets) {
    stop_handling::Withdraw();
    retired_.push_back(std::move(targets_));
    targets_ = std::move(targets);
    stop_handling::Publish(targets_);
    // Looked at after publishing: a request that came while the targets were withdrawn reached
    // only first, and the new targets would otherwise miss it.
    if (const int request = stop_handling::first.load())
        for (std::atomic<int>* target : targets_) stop_handling::SetFirst(*target, request);
}

int StopRequests::Received() const { return stop_handling::first.load(); }

void SetRedrawnTerminal(std::FILE* out) {
    stop_handling::redrawnTerminal.store(out ? stop_handling::TerminalHandle(out) : -1);
    if (!out) stop_handling::redrawnLines.store(1);
}

void SetRedrawnLines(size_t lines) { stop_handling::redrawnLines.store(lines); }

}  // namespace kestrove

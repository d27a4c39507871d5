// SPDX-License-Identifier: MIT
// Runs a program against a recording until it replays with no difference, or the ways the recorded
// order can have come about are tried (see the decision points in replay_platform.h).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "record/replay_platform.h"

namespace kestrove::record {

struct ReplayOutcome {
    std::optional<ReplayDifference> difference;  // of the attempt that came furthest; none: replayed whole
    int attempts = 0;
    size_t replayed = 0;   // operations matched in that attempt
    size_t reordered = 0;  // taken out of turn in that attempt
    uint64_t virtualUs = 0;
};

// run: runs the program once on the platform it is given (it is called again for another attempt, so
// it must start from scratch and keep what it wants to show of the attempt that is kept). kept: called
// with the number of the attempt (from 0) whose outcome is returned.
ReplayOutcome ReplayRecording(std::shared_ptr<const std::vector<Operation>> operations,
                              const std::function<void(ReplayPlatform&)>& run,
                              const std::function<void(int attempt)>& kept = {}, int maxAttempts = 8,
                              std::chrono::milliseconds stall = std::chrono::milliseconds(200));
// The same on a copy of operations.
ReplayOutcome ReplayRecording(const std::vector<Operation>& operations, const std::function<void(ReplayPlatform&)>& run,
                              const std::function<void(int attempt)>& kept = {}, int maxAttempts = 8,
                              std::chrono::milliseconds stall = std::chrono::milliseconds(200));

}  // namespace kestrove::record

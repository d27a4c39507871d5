// SPDX-License-Identifier: MIT
#include "record/replay_driver.h"

#include <optional>

namespace kestrove::record {

ReplayOutcome ReplayRecording(const std::vector<Operation>& operations, const std::function<void(ReplayPlatform&)>& run,
                              const std::function<void(int attempt)>& kept, int maxAttempts,
                              std::chrono::milliseconds stall) {
    return ReplayRecording(std::make_shared<const std::vector<Operation>>(operations), run, kept, maxAttempts, stall);
}

ReplayOutcome ReplayRecording(std::shared_ptr<const std::vector<Operation>> operations,
                              const std::function<void(ReplayPlatform&)>& run,
                              const std::function<void(int attempt)>& kept, int maxAttempts,
                              std::chrono::milliseconds stall) {
    ReplayOutcome best;
    int bestAttempt = 0;
    // takeDuring: the decision points taken the other way in the best attempt so far, plus the one on trial.
    std::set<size_t> takeDuring, bestTakeDuring, tried;
    std::vector<size_t> bestPoints;
    // One bound for the stalls of every attempt.
    const auto budget = std::make_shared<StallBudget>(operations->size());
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        ReplayPlatform platform(operations, stall, takeDuring, budget);
        run(platform);
        ReplayOutcome outcome;
        outcome.difference = platform.Finish();
        outcome.replayed = platform.Replayed();
        outcome.reordered = platform.Reordered();
        outcome.virtualUs = platform.NowUs();
        // Kept: the attempt that matched the most operations (the first of equals).
        if (attempt == 0 || !outcome.difference || outcome.replayed > best.replayed) {
            best = outcome;
            bestAttempt = attempt;
            bestTakeDuring = takeDuring;
            bestPoints = platform.DecisionPoints();
        }
        best.attempts = attempt + 1;
        if (!outcome.difference) break;
        // From the best attempt: the other way at its last decision point before its difference not
        // tried yet (a trial that did not get further is dropped).
        std::optional<size_t> flip;
        for (size_t point : bestPoints)
            if (point <= best.difference->index && !tried.count(point)) flip = point;
        if (!flip) break;
        tried.insert(*flip);
        takeDuring = bestTakeDuring;
        if (!takeDuring.erase(*flip)) takeDuring.insert(*flip);
    }
    if (kept) kept(bestAttempt);
    return best;
}

}  // namespace kestrove::record

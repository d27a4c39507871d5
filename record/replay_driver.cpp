#include "record/replay_driver.h"

namespace kestrove::record {

ReplayOutcome ReplayRecording(const std::vector<Operation>& operations,
                              const std::function<void(ReplayPlatform&)>& run,
                              const std::function<void(int attempt)>& kept, int maxAttempts,
                              std::chrono::milliseconds stall) {
    ReplayOutcome best;
    int bestAttempt = 0;
    std::set<size_t> takeDuring, tried;
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        ReplayPlatform platform(operations, stall, takeDuring);
        run(platform);
        ReplayOutcome outcome;
        outcome.difference = platform.Finish();
        outcome.attempts = attempt + 1;
        outcome.replayed = platform.Replayed();
        outcome.reordered = platform.Reordered();
        outcome.virtualUs = platform.NowUs();
        // Kept: the attempt that matched the most operations (the first of equals).
        if (attempt == 0 || !outcome.difference || outcome.replayed > best.replayed) {
            best = outcome;
            bestAttempt = attempt;
        }
        best.attempts = attempt + 1;
        if (!outcome.difference) break;
        // The other way at the last decision point before the difference not tried yet.
        std::optional<size_t> flip;
        for (size_t point : platform.DecisionPoints())
            if (point <= outcome.difference->index && !tried.count(point)) flip = point;
        if (!flip) break;
        tried.insert(*flip);
        if (takeDuring.count(*flip)) takeDuring.erase(*flip);
        else takeDuring.insert(*flip);
    }
    if (kept) kept(bestAttempt);
    return best;
}

}  // namespace kestrove::record

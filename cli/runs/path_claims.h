// SPDX-License-Identifier: MIT
// Which device interfaces the concurrent runs of one command are using, so that no run sends a
// request to a device another run is talking to (its answer would reach both readers).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace kestrove::cli {

class PathClaims {
public:
    // Kept: the run's own device. A probe is short: another run that wants the path waits for it.
    enum class Kind { Kept, Probe };

    // Takes path for owner. Waits while another owner probes it; false when another owner keeps it.
    bool Claim(const std::string& path, const void* owner, Kind kind);
    // Turns owner's claim on path into a kept one.
    void Keep(const std::string& path, const void* owner);
    void Release(const std::string& path, const void* owner);
    // Every claim of owner.
    void ReleaseAll(const void* owner);
    // How many Claim calls are waiting for a probe to end (for tests).
    size_t Waiting();

private:
    struct Claimed {
        std::string path;
        const void* owner;
        Kind kind;
    };
    std::vector<Claimed>::iterator FindLocked(const std::string& path);

    std::mutex lock_;
    std::condition_variable released_;
    std::vector<Claimed> claims_;
    size_t waiting_ = 0;
};

}  // namespace kestrove::cli

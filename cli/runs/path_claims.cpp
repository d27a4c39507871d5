// SPDX-License-Identifier: MIT
#include "cli/runs/path_claims.h"

#include <algorithm>

#include "hid/hid_device.h"

namespace kestrove::cli {

// Keeps a list of device paths with at most one owner each, guarded by lock_. Claim adds an entry
// or sleeps on released_ while another owner probes the path; Keep, Release and ReleaseAll change
// the list and then wake the sleepers. Call FindLocked only with lock_ held, and drop its iterator
// before the lock is given up, since the list may change then.
std::vector<PathClaims::Claimed>::iterator PathClaims::FindLocked(const std::string& path) {
    return std::find_if(claims_.begin(), claims_.end(), [&](const Claimed& c) { return SamePath(c.path, path); });
}

bool PathClaims::Claim(const std::string& path, const void* owner, Kind kind) {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        auto it = FindLocked(path);
        if (it == claims_.end()) {
            claims_.push_back({path, owner, kind});
            return true;
        }
        // An owner may claim its path again; this can turn a probe into a kept claim but never the
        // other way.
        if (it->owner == owner) {
            if (kind == Kind::Kept) it->kind = Kind::Kept;
            return true;
        }
        if (it->kind == Kind::Kept) return false;
        ++waiting_;
        // The wait gives up the lock, so the loop looks the path up afresh; that also covers
        // spurious wakeups.
        released_.wait(guard);
        --waiting_;
    }
}

void PathClaims::Keep(const std::string& path, const void* owner) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = FindLocked(path);
        if (it == claims_.end() || it->owner != owner) return;
        it->kind = Kind::Kept;
    }
    // A run waiting for this probe to end must learn that the path is taken now.
    released_.notify_all();
}

void PathClaims::Release(const std::string& path, const void* owner) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = FindLocked(path);
        if (it == claims_.end() || it->owner != owner) return;
        claims_.erase(it);
    }
    released_.notify_all();
}

void PathClaims::ReleaseAll(const void* owner) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto mine = [&](const Claimed& c) { return c.owner == owner; };
        claims_.erase(std::remove_if(claims_.begin(), claims_.end(), mine), claims_.end());
    }
    released_.notify_all();
}

size_t PathClaims::Waiting() {
    std::lock_guard<std::mutex> guard(lock_);
    return waiting_;
}

}  // namespace kestrove::cli

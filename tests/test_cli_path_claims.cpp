// SPDX-License-Identifier: MIT
// Claims of device paths between concurrent device runs: a run waiting for another's probe must
// wake when that probe ends, whether the prober lets the path go or keeps it.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "cli/runs/path_claims.h"

namespace kestrove::cli {
namespace {

const std::string PATH = "/dev/hidraw3#HID#vid_0a5c&pid_4502&col02";
int a, b;  // owners

// Starts b's probe of PATH on another thread and returns once it waits behind a's probe.
std::future<bool> ProbeBehind(PathClaims& claims) {
    auto result = std::async(std::launch::async, [&claims] { return claims.Claim(PATH, &b, PathClaims::Kind::Probe); });
    while (claims.Waiting() == 0) std::this_thread::yield();
    return result;
}

TEST(PathClaims, AKeptPathIsRefusedAtOnceAndStaysItsOwners) {
    PathClaims claims;
    ASSERT_TRUE(claims.Claim(PATH, &a, PathClaims::Kind::Kept));
    EXPECT_FALSE(claims.Claim(PATH, &b, PathClaims::Kind::Probe));
    EXPECT_FALSE(claims.Claim("/DEV/HIDRAW3#hid#VID_0A5C&PID_4502&COL02", &b, PathClaims::Kind::Kept));
    EXPECT_TRUE(claims.Claim(PATH, &a, PathClaims::Kind::Probe));  // its own: still kept
    EXPECT_FALSE(claims.Claim(PATH, &b, PathClaims::Kind::Probe));
}

TEST(PathClaims, AWaitingProbeIsRefusedWhenTheProberKeepsThePath) {
    PathClaims claims;
    ASSERT_TRUE(claims.Claim(PATH, &a, PathClaims::Kind::Probe));
    auto waiting = ProbeBehind(claims);
    claims.Keep(PATH, &a);
    EXPECT_FALSE(waiting.get());
}

TEST(PathClaims, AWaitingProbeGetsThePathWhenTheProberLetsItGo) {
    for (bool all : {false, true}) {
        PathClaims claims;
        ASSERT_TRUE(claims.Claim(PATH, &a, PathClaims::Kind::Probe));
        auto waiting = ProbeBehind(claims);
        if (all)
            claims.ReleaseAll(&a);
        else
            claims.Release(PATH, &a);
        EXPECT_TRUE(waiting.get());
        claims.Keep(PATH, &b);
        EXPECT_FALSE(claims.Claim(PATH, &a, PathClaims::Kind::Probe)) << "b has it now";
    }
}

TEST(PathClaims, OnlyTheOwnerReleasesOrKeeps) {
    PathClaims claims;
    ASSERT_TRUE(claims.Claim(PATH, &a, PathClaims::Kind::Probe));
    claims.Release(PATH, &b);
    claims.Keep(PATH, &b);
    claims.ReleaseAll(&b);
    auto waiting = ProbeBehind(claims);
    claims.Release(PATH, &a);
    EXPECT_TRUE(waiting.get());
}

}  // namespace
}  // namespace kestrove::cli

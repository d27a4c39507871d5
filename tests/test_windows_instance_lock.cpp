// SPDX-License-Identifier: MIT
// The single-instance lock on Windows, the named mutex of this user: taken by the first process, refused to
// another while that one runs, free again once it has ended. The other processes are death tests' children.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>

#include "os/instance_lock.h"

namespace kestrove {
namespace {

// A death test's child runs the test from its start again: this tells the last one that it is a child.
constexpr const char* CHILD_VARIABLE = "KESTROVE_TEST_INSTANCE_LOCK_CHILD";

bool IsChild() { return std::getenv(CHILD_VARIABLE) != nullptr; }

void MarkChildren(bool on) {
    _putenv_s(CHILD_VARIABLE, on ? "1" : "");
    SetEnvironmentVariableA(CHILD_VARIABLE, on ? "1" : nullptr);
}

[[noreturn]] void TakeAndExit() {
    std::string problem;
    std::exit(static_cast<int>(TakeUserInstanceLock(problem)));
}

// One test, so that nothing else of this user takes the lock meanwhile: two children one after the other
// (the first one's lock ended with it), then this process takes it and a third child is refused.
TEST(InstanceLock, TheFirstTakerHoldsItUntilItEnds) {
    EXPECT_EXIT(TakeAndExit(), ::testing::ExitedWithCode(static_cast<int>(InstanceLockResult::Acquired)), "");
    EXPECT_EXIT(TakeAndExit(), ::testing::ExitedWithCode(static_cast<int>(InstanceLockResult::Acquired)), "");
    if (!IsChild()) {
        std::string problem;
        ASSERT_EQ(TakeUserInstanceLock(problem), InstanceLockResult::Acquired) << problem;
        EXPECT_EQ(TakeUserInstanceLock(problem), InstanceLockResult::HeldElsewhere) << "a second take, same process";
        MarkChildren(true);
    }
    EXPECT_EXIT(TakeAndExit(), ::testing::ExitedWithCode(static_cast<int>(InstanceLockResult::HeldElsewhere)), "");
    MarkChildren(false);
}

}  // namespace
}  // namespace kestrove

// SPDX-License-Identifier: MIT
#include "cli/commands/udev_rule_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kestrove::cli {
namespace {

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
}

TEST(WriteRuleFile, WritesTheTextReadableByAllEvenUnderAStrictUmask) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    // Under this mask a file created with mode 0644 comes out as 0600, so the expected mode holds
    // only if it is set explicitly.
    const mode_t before = umask(077);
    std::string error;
    const bool written = WriteRuleFile(dir.Path(), "70-test.rules", "rule text\n", error);
    // The mask belongs to the whole process, so it is restored before any ASSERT can leave the
    // test.
    umask(before);
    ASSERT_TRUE(written) << error;
    EXPECT_EQ(TempDir::Read(dir.File("70-test.rules")), "rule text\n");
    struct stat info;
    ASSERT_EQ(stat(dir.File("70-test.rules").c_str(), &info), 0);
    // The mask 07777 drops the file type from st_mode and keeps the permission and special bits.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"70-test.rules"});
}

TEST(WriteRuleFile, ReplacesAnOlderRuleAndLeavesNoTemporaryFile) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    // Longer than the new text, so that writing over it without truncating would leave a tail
    // behind.
    dir.Write("70-test.rules", "an older and longer rule text\n");
    std::string error;
    ASSERT_TRUE(WriteRuleFile(dir.Path(), "70-test.rules", "new\n", error)) << error;
    EXPECT_EQ(TempDir::Read(dir.File("70-test.rules")), "new\n");
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"70-test.rules"});
}

TEST(WriteRuleFile, AMissingFolderIsNamedWithTheReason) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string folder = dir.File("no-such-folder");
    std::string error;
    EXPECT_FALSE(WriteRuleFile(folder, "70-test.rules", "rule\n", error));
    EXPECT_NE(error.find(folder), std::string::npos) << error;
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

TEST(MakeFolders, CreatesTheMissingLevelsReadableByAllAndLeavesExistingOnesAlone) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    // A mode other than 0755, so that a change to the existing folder would show in the last
    // check.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0711), 0);
    const mode_t before = umask(077);
    std::string error;
    const bool made = MakeFolders(dir.File("udev/rules.d"), error);
    // Folders that already exist count as success, so an install can be repeated.
    const bool again = MakeFolders(dir.File("udev/rules.d"), error);
    umask(before);
    ASSERT_TRUE(made) << error;
    EXPECT_TRUE(again) << error;
    for (const char* name : {"udev", "udev/rules.d"}) {
        struct stat info;
        ASSERT_EQ(stat(dir.File(name).c_str(), &info), 0) << name;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << name;
        EXPECT_EQ(info.st_mode & 07777, 0755u) << name;
    }
    struct stat top;
    ASSERT_EQ(stat(dir.Path().c_str(), &top), 0);
    EXPECT_EQ(top.st_mode & 07777, 0711u);
}

TEST(MakeFolders, AFileInTheWayIsNamedWithTheReason) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    // A plain file where the first level should be: the second level can't be created, and the
    // error names the full path asked for.
    dir.Write("udev", "not a folder");
    std::string error;
    EXPECT_FALSE(MakeFolders(dir.File("udev/rules.d"), error));
    EXPECT_NE(error.find(dir.File("udev/rules.d")), std::string::npos) << error;
    EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
}

// What the fake udevadm is asked, and how each call ends.
struct FakeRunner {
    std::vector<int> results;  // per call; -1 sets errno to error
    int error = ENOENT;
    std::vector<std::string> calls;

    int operator()(const std::vector<std::string>& argv) {
        std::string line;
        // Joined with single spaces, so a whole command compares as one string.
        for (const std::string& arg : argv) line += (line.empty() ? "" : " ") + arg;
        calls.push_back(line);
        // at() throws when there are more calls than scripted results, so an extra command fails
        // the test.
        const int result = results.at(calls.size() - 1);
        // Set last, after the string work, which might itself change errno.
        if (result == -1) errno = error;
        return result;
    }
};

// A folder holding an executable of this name.
std::string FakeProgram(const TempDir& dir, const std::string& name) {
    const std::string path = dir.Write(name, "#!/bin/sh\nexit 0\n");
    // Set explicitly, as the search accepts only executable files.
    chmod(path.c_str(), 0755);
    return path;
}

TEST(ReloadUdev, ReloadsTheRulesThenReplaysTheHidrawNodes) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string udevadm = FakeProgram(dir, "udevadm");
    const std::vector<std::string> both = {udevadm + " control --reload-rules",
                                           udevadm + " trigger --subsystem-match=hidraw --action=change"};
    const struct Case {
        const char* name;
        std::vector<int> results;
        int error;
        ReloadResult expected;
        // How many commands are expected to run. A failed first one ends the reload, so the
        // trigger is not sent after rules that were not reloaded.
        size_t calls;
        std::string inMessage;
    } cases[] = {
        {"both succeed", {0, 0}, 0, ReloadResult::Reloaded, 2, "reloaded"},
        {"udevadm gone meanwhile", {-1}, ENOENT, ReloadResult::NoUdev, 1, "udevadm not found"},
        {"udevadm cannot start", {-1}, EACCES, ReloadResult::Failed, 1, "cannot be started: Permission denied"},
        {"no udev daemon", {1}, 0, ReloadResult::Failed, 1, both[0] + " failed (exit status 1)"},
        {"trigger fails", {0, 2}, 0, ReloadResult::Failed, 2, "--action=change failed (exit status 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRunner fake{c.results, c.error, {}};
        std::string message;
        // std::ref keeps the recorded calls in this fake instead of a copy. The first folder does
        // not exist, so the search has to go on to the second.
        EXPECT_EQ(ReloadUdev(std::ref(fake), {dir.File("empty"), dir.Path()}, message), c.expected);
        EXPECT_EQ(fake.calls, std::vector<std::string>(both.begin(), both.begin() + c.calls));
        EXPECT_NE(message.find(c.inMessage), std::string::npos) << message;
    }
}

// udevadm is run from the system's own folders only: one on the PATH is never run.
TEST(ReloadUdev, AnUdevadmOnThePathAloneIsNeverRun) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    FakeProgram(dir, "udevadm");
    FakeRunner fake{{0, 0}, 0, {}};
    std::string message;
    EXPECT_EQ(ReloadUdev(std::ref(fake), {dir.File("none")}, message), ReloadResult::NoUdev);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(message, "udevadm not found: the rule applies when udev starts");
}

TEST(FindSystemProgram, TheFirstFolderWithAnExecutableOfThatName) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    ASSERT_EQ(mkdir(dir.File("a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.File("b").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.File("a/tool").c_str(), 0755), 0);  // a folder of that name is no program
    dir.Write("b/plain", "not executable");
    const std::string tool = FakeProgram(dir, "b/tool");
    // The search passes over the folder a/tool and goes on to b instead of stopping at the first
    // matching name.
    EXPECT_EQ(FindSystemProgram("tool", {dir.File("a"), dir.File("b")}), tool);
    EXPECT_EQ(FindSystemProgram("plain", {dir.File("a"), dir.File("b")}), "");
    EXPECT_EQ(FindSystemProgram("missing", {dir.File("a"), dir.File("b")}), "");
}

TEST(RunProgram, GivesTheExitStatusOrMinusOneWhenTheProgramIsMissing) {
    EXPECT_EQ(RunProgram({"/bin/sh", "-c", "exit 0"}), 0);
    // The plain exit status is expected, not the raw wait status, which would be 768 for exit 3 on
    // Linux.
    EXPECT_EQ(RunProgram({"/bin/sh", "-c", "exit 3"}), 3);
    // Cleared first, so that the value checked afterwards comes from this call.
    errno = 0;
    EXPECT_EQ(RunProgram({"/kestrove-no-such-program"}), -1);
    EXPECT_EQ(errno, ENOENT);
    // A bare name is never looked up on the PATH.
    errno = 0;
    EXPECT_EQ(RunProgram({"sh", "-c", "exit 0"}), -1);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
}  // namespace kestrove::cli

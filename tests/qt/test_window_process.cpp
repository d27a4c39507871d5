// SPDX-License-Identifier: MIT
// Start-up as a process: the single-instance lock and the end after the settings message.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "os/posix/instance_lock_file.h"
#include "tests/qt/window_test_support.h"

namespace kestrove {
namespace {

// Checks start-up from outside and the instance lock from inside. The first tests run the harness
// or the program as child processes with an environment of their own, and judge them by the lines
// they print and their exit status; "ready" marks a start that went through. Waiting for that line
// before starting another copy fixes which one holds the lock. The later tests call the lock
// functions in this process, changing its environment through ScopedEnv, which puts the old values
// back.
const char* const SETTINGS_MESSAGE = "读取 \"Setting.ini\" 失败，请检查文件是否存在或文件配置是否正确！";

class Process : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.Ok());
        runtime = dir.Path() + "/run";
        // The mode matters: a runtime folder that others may write into is passed over when the
        // lock is placed.
        ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
        settings = dir.Write("setting.ini", VALID_SETTINGS);
    }
    std::map<std::string, std::string> Env() const {
        // The offscreen platform needs no display. The runtime folder inside the test's own
        // directory keeps its lock apart from that of a copy the user may have running.
        return {{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_RUNTIME_DIR", runtime}};
    }
    std::unique_ptr<ChildProcess> Harness(const std::string& settingsPath) {
        return std::make_unique<ChildProcess>(std::vector<std::string>{KESTROVE_WINDOW_HARNESS, settingsPath}, Env());
    }
    // Lines until "ready" or the end of its output.
    static std::vector<std::string> LinesUntilReady(ChildProcess& child) {
        // The result includes "ready" if it came. An empty result means that the child closed its
        // output without showing a window or a message.
        std::vector<std::string> lines;
        std::string line;
        while (child.ReadLine(line)) {
            lines.push_back(line);
            if (line == "ready") break;
        }
        return lines;
    }

    TempDir dir;
    std::string runtime;
    std::string settings;
};

TEST_F(Process, SettingsFailureShowsTheMessageThenEndsWithStatusZero) {
    // A message box is reported as one line of three parts parted by tabs: the kind, the caption
    // and the text. The harness shows its own program name as the caption.
    const std::string caption = "kestrove_window_harness";
    struct Case {
        const char* name;
        std::string path;
    } cases[] = {
        {"missing", dir.File("absent.ini")},
        {"bad", dir.Write("bad.ini", "[Device]\nVendorID=0A5C\nProductID=45022\nUsagePage=1\nUsage=3\n")},
        // Neither may hang the start or fill memory.
        {"FIFO", dir.File("fifo.ini")},
        {"link to /dev/zero", dir.File("zero.ini")},
    };
    // The FIFO and the link are made by position in the table, so these two cases must stay at
    // places 2 and 3. Opening a FIFO for reading can block without a writer, and /dev/zero has no
    // end.
    ASSERT_EQ(mkfifo(cases[2].path.c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", cases[3].path.c_str()), 0);
    for (const auto& c : cases) {
        auto child = Harness(c.path);
        ASSERT_TRUE(child->Started());
        const auto lines = LinesUntilReady(*child);
        // The message is the sole line: "ready" must not follow it, since the start ends there.
        EXPECT_EQ(lines, std::vector<std::string>{"message-box\t" + caption + "\t" + SETTINGS_MESSAGE}) << c.name;
        EXPECT_EQ(child->Wait(), 0) << c.name;
    }
}

TEST_F(Process, SecondInstanceEndsSilentlyAndLeavesTheFirstAlone) {
    auto first = Harness(settings);
    ASSERT_TRUE(first->Started());
    // Once "ready" is read the first copy holds the lock. Without this wait the second could win
    // the race and the test would check the wrong one.
    ASSERT_EQ(LinesUntilReady(*first), std::vector<std::string>{"ready"});

    // The harness, and then the program itself, each started a second time.
    auto second = Harness(settings);
    ASSERT_TRUE(LinesUntilReady(*second).empty()) << "no window, no message";
    EXPECT_EQ(second->Wait(), 0);

    ChildProcess program({KESTROVE_PROGRAM}, Env());
    ASSERT_TRUE(program.Started());
    std::string line;
    // ReadLine fails at the end of the output, so the program has ended without printing a line.
    EXPECT_FALSE(program.ReadLine(line)) << line;
    EXPECT_EQ(program.Wait(), 0);

    EXPECT_TRUE(first->Running());
    // A "close" line ends the harness, and so does the end of its input, which the later tests
    // use.
    first->WriteLine("close");
    EXPECT_FALSE(first->ReadLine(line)) << line;
    EXPECT_EQ(first->Wait(), 0);

    // Once the first has ended, a new start runs normally.
    auto third = Harness(settings);
    EXPECT_EQ(LinesUntilReady(*third), std::vector<std::string>{"ready"});
    third->CloseInput();
    EXPECT_EQ(third->Wait(), 0);
}

TEST_F(Process, LockVanishesWhenTheHolderIsKilled) {
    auto first = Harness(settings);
    ASSERT_EQ(LinesUntilReady(*first), std::vector<std::string>{"ready"});
    // SIGKILL leaves the process no chance to clean up, so the lock has to end with its holder and
    // cannot depend on the file being removed.
    first->Kill(SIGKILL);
    // Death by a signal is reported as the negated signal number, which keeps it apart from an
    // exit status.
    EXPECT_EQ(first->Wait(), -SIGKILL);

    auto next = Harness(settings);
    EXPECT_EQ(LinesUntilReady(*next), std::vector<std::string>{"ready"});
    next->CloseInput();
    EXPECT_EQ(next->Wait(), 0);
}

TEST_F(Process, WithoutRuntimeFolderTheLockUnderHomeTurnsASecondCopyAway) {
    const std::string home = dir.Path() + "/home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    // An empty XDG_RUNTIME_DIR counts as no runtime folder, so the lock moves under HOME.
    const std::map<std::string, std::string> env = {
        {"QT_QPA_PLATFORM", "offscreen"}, {"XDG_RUNTIME_DIR", ""}, {"HOME", home}};
    ChildProcess first({KESTROVE_WINDOW_HARNESS, settings}, env);
    ASSERT_EQ(LinesUntilReady(first), std::vector<std::string>{"ready"});
    struct stat info {};
    // The home folder was created empty just above, so finding the lock there shows that the first
    // copy made the folders on the way to it as well.
    EXPECT_EQ(stat((home + "/.cache/kestrove/Kestrove.lock").c_str(), &info), 0);
    ChildProcess second({KESTROVE_WINDOW_HARNESS, settings}, env);
    EXPECT_TRUE(LinesUntilReady(second).empty()) << "no window, no message";
    EXPECT_EQ(second.Wait(), 0);
    first.CloseInput();
    EXPECT_EQ(first.Wait(), 0);
}

TEST_F(Process, WithoutAnySafePlaceForTheLockTheProgramStillRuns) {
    // The home folder named here is not created, so neither place can hold the lock. The start
    // goes on without one instead of failing.
    const std::map<std::string, std::string> env = {
        {"QT_QPA_PLATFORM", "offscreen"}, {"XDG_RUNTIME_DIR", ""}, {"HOME", dir.Path() + "/no-home"}};
    ChildProcess program({KESTROVE_WINDOW_HARNESS, settings}, env);
    EXPECT_EQ(LinesUntilReady(program), std::vector<std::string>{"ready"});
    program.CloseInput();
    EXPECT_EQ(program.Wait(), 0);
}

TEST_F(Process, CopyWithAnotherRuntimeFolderRunsBesideOurs) {
    // Each user has a runtime folder of their own: another user's copy does not stop ours.
    auto theirs = Harness(settings);
    ASSERT_EQ(LinesUntilReady(*theirs), std::vector<std::string>{"ready"});
    const std::string otherRuntime = dir.Path() + "/other";
    ASSERT_EQ(mkdir(otherRuntime.c_str(), 0700), 0);
    // A different runtime folder means a different lock file, so both copies reach "ready" while
    // the other is still running.
    ChildProcess ours({KESTROVE_WINDOW_HARNESS, settings},
                      {{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_RUNTIME_DIR", otherRuntime}});
    EXPECT_EQ(LinesUntilReady(ours), std::vector<std::string>{"ready"});
    ours.CloseInput();
    theirs->CloseInput();
    EXPECT_EQ(ours.Wait(), 0);
    EXPECT_EQ(theirs->Wait(), 0);
}

// ---- The lock itself ----------------------------------------------------------------------------

class ScopedEnv {
public:
    // A null value removes the variable and an empty one sets it to nothing; the lock tests use
    // both. The old value is copied into a string because setenv may invalidate the pointer that
    // getenv returned.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    // Tells a variable that was unset from one that was empty, so that the destructor restores the
    // right one of the two.
    bool had_ = false;
};

TEST(InstanceLock, PathInTheRuntimeFolderThenAPerUserFolderUnderHomeNeverTheTemporaryFolder) {
    // Set so that a path built from the temporary folder would show up in the lists compared
    // below.
    ScopedEnv tmp("TMPDIR", "/var/tmp");
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1000");
        ScopedEnv home("HOME", "/home/someone");
        EXPECT_EQ(InstanceLockPaths(), (std::vector<std::string>{"/run/user/1000/Kestrove.lock",
                                                                 "/home/someone/.cache/kestrove/Kestrove.lock"}));
    }
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
        ScopedEnv home("HOME", "/home/someone");
        EXPECT_EQ(InstanceLockPaths(), std::vector<std::string>{"/home/someone/.cache/kestrove/Kestrove.lock"});
    }
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", "");
        ScopedEnv home("HOME", nullptr);
        // With HOME unset, the home folder comes from the password database entry of the effective
        // user.
        const passwd* entry = getpwuid(geteuid());
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(InstanceLockPaths(),
                  std::vector<std::string>{std::string(entry->pw_dir) + "/.cache/kestrove/Kestrove.lock"});
    }
}

// Without a runtime folder, or with one that is not safe, the lock lives under home.
class UserLock : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.Ok());
        home = dir.Path() + "/home";
        runtime = dir.Path() + "/run";
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
        homeLock = home + "/.cache/kestrove/Kestrove.lock";
    }
    TempDir dir;
    std::string home, runtime, homeLock;
};

TEST_F(UserLock, WithoutRuntimeFolderTheLockIsAPrivateFileUnderHome) {
    ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv homeEnv("HOME", home.c_str());
    // Starts with a stale text, to show that a successful take clears it.
    std::string problem = "old";
    EXPECT_EQ(TakeUserInstanceLock(problem), InstanceLockResult::Acquired);
    EXPECT_EQ(problem, "");
    // The first lock is still held by this very process, and a second try is turned away all the
    // same.
    EXPECT_EQ(TakeUserInstanceLock(problem), InstanceLockResult::HeldElsewhere);
    struct stat info {};
    ASSERT_EQ(stat(homeLock.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: owner read and write, nothing
    // for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((home + "/.cache/kestrove").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(UserLock, ARuntimeFolderThatIsNotSafeIsPassedOverNeverTakenAsNoLock) {
    struct Case {
        const char* name;
        // The lambdas read the member runtime when they are called, not when the table is built.
        // The loop therefore has to assign the new folders before it calls spoil.
        std::function<void()> spoil;
    } cases[] = {
        {"planted link", [&] { ASSERT_EQ(symlink("/etc/passwd", (runtime + "/Kestrove.lock").c_str()), 0); }},
        {"planted FIFO", [&] { ASSERT_EQ(mkfifo((runtime + "/Kestrove.lock").c_str(), 0666), 0); }},
        {"folder writable by all", [&] { ASSERT_EQ(chmod(runtime.c_str(), 01777), 0); }},
        {"no such folder", [&] { ASSERT_EQ(rmdir(runtime.c_str()), 0); }},
    };
    for (const auto& c : cases) {
        // Every round gets its own folders, so neither the damage nor the lock of an earlier case
        // can affect it.
        TempDir fresh;
        home = fresh.Path() + "/home";
        runtime = fresh.Path() + "/run";
        ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
        c.spoil();
        ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.c_str());
        ScopedEnv homeEnv("HOME", home.c_str());
        std::string problem;
        EXPECT_EQ(TakeUserInstanceLock(problem), InstanceLockResult::Acquired) << c.name;
        // Being turned away shows that the second taker came to the same fallback under home.
        // Passing over the runtime folder must not let two copies run.
        EXPECT_EQ(TakeUserInstanceLock(problem), InstanceLockResult::HeldElsewhere) << c.name;
        struct stat info {};
        EXPECT_EQ(stat((home + "/.cache/kestrove/Kestrove.lock").c_str(), &info), 0) << c.name;
    }
}

TEST_F(UserLock, NoSafePlaceIsSaidNotHidden) {
    ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", nullptr);
    const std::string missing = dir.Path() + "/no-home";
    ScopedEnv homeEnv("HOME", missing.c_str());
    std::string problem;
    EXPECT_EQ(TakeUserInstanceLock(problem), InstanceLockResult::Unavailable);
    // The text names the path that was tried and the system's reason. With no runtime folder set,
    // the one under home is the place reported.
    EXPECT_EQ(problem, missing + "/.cache/kestrove/Kestrove.lock: No such file or directory");

    // A home whose per-user folder someone else may write into is no safe place either.
    ASSERT_EQ(mkdir((home + "/.cache").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((home + "/.cache/kestrove").c_str(), 0700), 0);
    // The mode given to mkdir is reduced by the umask, so the write permission for all is set by a
    // separate chmod.
    ASSERT_EQ(chmod((home + "/.cache/kestrove").c_str(), 0777), 0);
    // This second change of HOME sits inside the first. Destructors run in reverse order, so the
    // original value is the one left at the end.
    ScopedEnv realHome("HOME", home.c_str());
    EXPECT_EQ(TakeUserInstanceLock(problem), InstanceLockResult::Unavailable);
    EXPECT_EQ(problem, homeLock + ": others may write into the folder");
}

TEST(InstanceLock, SecondTakerIsTurnedAwayAndTheFileIsPrivate) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string path = dir.File("Kestrove.lock");
    EXPECT_EQ(TakeInstanceLock(path), InstanceLockResult::Acquired);
    // The lock outlasts the call that took it, although the caller gets no handle to keep.
    EXPECT_EQ(TakeInstanceLock(path), InstanceLockResult::HeldElsewhere);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(InstanceLock, ASymbolicLinkOrSomeoneElsesFileIsNotUsed) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string target = dir.Write("target", "keep");
    const std::string link = dir.File("Kestrove-link.lock");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(TakeInstanceLock(link), InstanceLockResult::Unavailable);
    // The link's target keeps its content, so the refused attempt has not emptied or written to
    // the file behind it.
    EXPECT_EQ(TempDir::Read(target), "keep");

    EXPECT_EQ(TakeInstanceLock(dir.Path()), InstanceLockResult::Unavailable) << "a folder";
    EXPECT_EQ(TakeInstanceLock(dir.File("no/such/folder.lock")), InstanceLockResult::Unavailable);

    // Giving a file to another user takes root rights, so this case is left out for ordinary
    // users.
    if (geteuid() == 0) {
        const std::string foreign = dir.Write("foreign.lock", "");
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_EQ(TakeInstanceLock(foreign), InstanceLockResult::Unavailable) << "owned by another user";
    }
}

}  // namespace
}  // namespace kestrove

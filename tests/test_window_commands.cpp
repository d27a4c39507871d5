// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <regex>
#include <string>
#include <vector>

#include "emulator/emulated_platform.h"
#include "handlers/window_commands.h"
#include "os/file_in_use.h"
#include "os/posix/file_writers.h"
#include "shell/process_state.h"
#include "tests/support/recording_window.h"
#include "tests/support/temp_dir.h"

namespace kestrove {
namespace {

// The calls with a log line's time prefix replaced by "@ ", so a table can state them.
std::vector<std::string> Normalised(RecordingWindow& window) {
    // The prefix is a time as hour, minute and second followed by three spaces, so "log:12:34:56
    // Device connected!" becomes "log:@ Device connected!". A call that does not begin this way
    // passes through unchanged. The expression is static, so it is built once.
    static const std::regex prefix("^log:[0-2][0-9]:[0-5][0-9]:[0-6][0-9]   ");
    std::vector<std::string> calls;
    for (const auto& call : window.Calls()) calls.push_back(std::regex_replace(call, prefix, "log:@ "));
    return calls;
}

// A child process that holds a file open (for writing or only for reading) until Release().
class OtherProgram {
public:
    // Forks a child that opens the file, reports the result as one byte through the ready pipe and
    // then blocks on the hold pipe. The parent returns only after reading that byte, so a test can
    // check the file straight away without sleeping.
    OtherProgram(const std::string& path, int flags) {
        int ready[2], hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0) return;
        // If the fork fails, pid_ is -1 and the parent's branch still runs: its read meets end of
        // file, so opened_ ends up false and Release() has no child to wait for.
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            // The child must drop its own copy of this write end. While it held one, its read
            // below would never meet end of file and the waitpid() in Release() would hang.
            close(hold[1]);
            const int fd = open(path.c_str(), flags);
            const char ok = fd >= 0 ? 'y' : 'n';
            if (write(ready[1], &ok, 1) != 1) _exit(1);
            char c;
            // Nothing is ever written to this pipe, so the read returns only when the last write
            // end is closed. The child does not close fd itself; the file stays open until the
            // process exits.
            while (read(hold[0], &c, 1) > 0) {}
            // _exit() skips the exit handlers and the stdio buffers copied from the test process,
            // which would otherwise run or be written a second time.
            _exit(0);
        }
        // With this copy closed, a child that dies before reporting gives the read below an end of
        // file instead of leaving it to wait forever.
        close(ready[1]);
        close(hold[0]);
        holdFd_ = hold[1];
        char ok = 'n';
        opened_ = read(ready[0], &ok, 1) == 1 && ok == 'y';
        close(ready[0]);
    }
    ~OtherProgram() { Release(); }
    bool Opened() const { return opened_; }
    // Closing the pipe wakes the child and waitpid() then waits for its end, so the file is really
    // closed when this returns. The reverse order would wait for a child that is never told to
    // stop. Both members go back to -1, so the destructor may call it again after a test has.
    void Release() {
        if (holdFd_ >= 0) close(holdFd_);
        holdFd_ = -1;
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    // The write end of the hold pipe; the child keeps its file open as long as this is open.
    int holdFd_ = -1;
    bool opened_ = false;
};

// WorkerBusy and UpgradeJustCompleted belong to the whole process, not to a window, so the state
// is reset on both sides of each test to keep one test's values out of the next.
class WindowCommands : public ::testing::Test {
protected:
    void SetUp() override { ResetProcessState(); }
    void TearDown() override {
        // Workers are joined before the reset, so that none still running can change the state
        // after it.
        window.JoinWorkers();
        ResetProcessState();
    }
    // Declared before window, which is constructed from it: members are built in this order and
    // destroyed in the reverse one.
    EmulatedPlatform platform;
    RecordingWindow window{platform};
};

// Each row sets the device state, sends one connection message and compares the complete list of
// window calls in order, so an extra or a missing call fails too. The rows expect "enable:1" only
// where exactly one device is left: with none or with two the upgrade stays off.
TEST_F(WindowCommands, ConnectionReaction) {
    struct Case {
        uint32_t wParam;
        uint8_t connected;
        int32_t count;
        int upgradeJustCompleted;
        std::vector<std::string> calls;
    } cases[] = {
        {1,
         1,
         1,
         0,
         {"indicator:1:Connected!", "status:Status", "pos:0", "log:@ Device connected!", "worker", "enable:1"}},
        {1,
         1,
         2,
         0,
         {"indicator:1:Connected!", "status:Status", "pos:0", "log:@ Device connected!", "worker", "enable:0"}},
        {0,
         0,
         0,
         0,
         {"indicator:0:No connection!", "versions:|", "killtimer:1", "log:@ Device disconnected!", "enable:0"}},
        // After a completed upgrade the reboot keeps the version fields.
        {0, 0, 0, 1, {"indicator:0:No connection!", "killtimer:1", "log:@ Device disconnected!", "enable:0"}},
        // One of two devices removed: the indicator stays, Upgrade comes on.
        {0, 1, 1, 0, {"log:@ Device disconnected!", "enable:1"}},
        {0, 1, 2, 0, {"log:@ Device disconnected!", "enable:0"}},
        // Every wParam other than 1 is a removal.
        {2,
         0,
         0,
         0,
         {"indicator:0:No connection!", "versions:|", "killtimer:1", "log:@ Device disconnected!", "enable:0"}},
    };
    for (const auto& c : cases) {
        window.ClearCalls();
        window.Device().m_bConnected = c.connected;
        window.Device().m_nDeviceCount = c.count;
        UpgradeJustCompleted = c.upgradeJustCompleted;
        WorkerBusy = 1;  // the information worker started on arrival ends at once
        OnHidConnection(window, c.wParam);
        // The worker is recorded as a call of its own, so the list is compared only after the
        // worker threads have ended.
        window.JoinWorkers();
        EXPECT_EQ(Normalised(window), c.calls) << "wParam " << c.wParam << " count " << c.count;
        // The reaction reads this flag to decide about the version fields but must leave it as it
        // was.
        EXPECT_EQ(UpgradeJustCompleted.load(), c.upgradeJustCompleted);
    }
}

// Two kinds of refusal: fewer than three characters counts as no file selected and logs one line,
// while a longer path that cannot be used logs a second line with the path and the reason.
TEST_F(WindowCommands, UpgradeRefusesShortPathsAndFilesItCannotOpen) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string fifo = dir.File("pipe.hex");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string tooLong = dir.Path() + "/";
    // Pads the name so that the whole path is exactly FIRMWARE_PATH_LIMIT long, the shortest
    // length that is refused. With a folder and slash of 20 characters and a limit of 260 that
    // makes 240 letters. The path one character shorter is accepted in
    // UpgradeDisablesTheButtonBeforeTheWorkerStarts.
    tooLong += std::string(FIRMWARE_PATH_LIMIT - tooLong.size(), 'x');
    ASSERT_EQ(tooLong.size(), FIRMWARE_PATH_LIMIT);
    // The file exists and holds a valid end record, so its path length is the only reason left to
    // refuse it. The substr() cuts off the folder and the slash, as Write() takes the bare name.
    dir.Write(tooLong.substr(dir.Path().size() + 1), ":00000001FF\n");
    const std::string select = "log:@ Please select a hex file first!\n";
    const std::string unable = "log:@ Unable to open hex file!\n";
    // After "Unable to open hex file!" the file and why it cannot be opened.
    struct Case {
        std::string path;
        std::string line;
        std::string why;  // empty: one line only
    } cases[] = {
        {"", select, ""},
        {"a", select, ""},
        {"ab", select, ""},
        {"中文", select, ""},  // two characters, six bytes
        {"abc", unable, "No such file or directory"},
        {dir.File("missing.hex"), unable, "No such file or directory"},
        {dir.Path(), unable, "not a regular file"},  // a folder
        {fifo, unable, "not a regular file"},        // and the test must not wait for a writer
        {tooLong, unable, "a path of 260 characters or more: move or copy the file into a folder with a shorter path"},
    };
    for (const auto& c : cases) {
        window.ClearCalls();
        // Set before the call so that the check at the end of the loop shows a refusal leaves the
        // button usable for another try.
        window.upgradeEnabled = true;
        window.path = c.path;
        OnUpgradeCommand(window);
        // The comparison is with the full list, so it also proves that no "enable:0" and no
        // "worker" was recorded.
        std::vector<std::string> expected = {c.line};
        if (!c.why.empty()) expected.push_back("log:@ " + c.path + ": cannot read: " + c.why);
        EXPECT_EQ(Normalised(window), expected) << c.path;
        EXPECT_TRUE(window.upgradeEnabled) << c.path;
    }
}

// Whether anything opened a path while it was watched.
class OpenWatch {
public:
    // The descriptor does not block, so Opened() can ask for events when there may be none. If
    // inotify cannot start, no watch is added and Ok() is false.
    explicit OpenWatch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) watch_ = inotify_add_watch(fd_, path.c_str(), IN_OPEN);
    }
    ~OpenWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Ok() const { return fd_ >= 0 && watch_ >= 0; }
    // True if at least one open is queued; with none the read fails at once instead of waiting.
    // Reading removes the events, so a second call tells only of later opens.
    bool Opened() {
        char events[4096];
        return ::read(fd_, events, sizeof events) > 0;
    }

private:
    int fd_;
    int watch_ = -1;
};

// Checks both the answer and how it was reached: a pipe, a folder or a device must be refused
// without being opened, since opening alone can block or have an effect, while a regular file must
// really have been opened to be accepted.
TEST(FirmwareFileCheck, OnlyARegularFileIsEverOpened) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string fifo = dir.File("pipe.hex");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string regular = dir.Write("new.hex", ":00000001FF\n");
    const std::string link = dir.File("link.hex");
    ASSERT_EQ(symlink(regular.c_str(), link.c_str()), 0);
    struct Case {
        std::string path;
        // The file the watch is set on. It differs from path only for the link, where the open is
        // expected on the target.
        std::string watched;
        bool passes;
    } cases[] = {
        {fifo, fifo, false},      {dir.Path(), dir.Path(), false}, {"/dev/null", "/dev/null", false},  // a device node
        {regular, regular, true}, {link, regular, true},  // a link to a regular file is that file
    };
    for (const auto& c : cases) {
        // A new watch for each row, set before the call, so events of an earlier row cannot count
        // here.
        OpenWatch watch(c.watched);
        ASSERT_TRUE(watch.Ok()) << c.path;
        EXPECT_EQ(CanOpenFirmwareFile(c.path), c.passes) << c.path;
        EXPECT_EQ(watch.Opened(), c.passes) << c.path << (c.passes ? " was not read" : " was opened");
    }
}

// A platform whose read/write opens met another program holding the device (or did not).
class BusyPlatform : public EmulatedPlatform {
public:
    int LastOpenError() override { return busy ? EBUSY : 0; }
    bool busy = true;
};

TEST(DeviceInUse, AnArrivalSaysWhenAnotherProgramHasTheDevice) {
    for (bool busy : {true, false}) {
        // This test has no fixture, so it clears the process-wide state itself, before each pass
        // and after the last.
        ResetProcessState();
        BusyPlatform platform;
        platform.busy = busy;
        RecordingWindow window{platform};
        // The worker runs within OnHidConnection(), so its lines are already in Texts() when that
        // returns and no join is needed.
        window.runWorkersInline = true;
        OnHidConnection(window, 1);
        const auto texts = window.Texts();
        ASSERT_GE(texts.size(), 1u);
        EXPECT_EQ(texts[0], "Device connected!");
        EXPECT_EQ(std::count(texts.begin(), texts.end(), DEVICE_IN_USE_LINE), busy ? 1 : 0) << busy;
        if (busy) {
            EXPECT_EQ(texts[1], DEVICE_IN_USE_LINE);
        }
    }
    ResetProcessState();
}

TEST_F(WindowCommands, UpgradeDisablesTheButtonBeforeTheWorkerStarts) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    std::string longest = dir.Path() + "/";
    // One character below the limit, the longest path that is accepted.
    longest += std::string(FIRMWARE_PATH_LIMIT - 1 - longest.size(), 'y');
    ASSERT_EQ(longest.size(), FIRMWARE_PATH_LIMIT - 1);
    for (const std::string& path : {dir.Write("abc", ":00000001FF\n"), dir.Write("f.hex", ":00000001FF\n"),
                                    dir.Write(longest.substr(dir.Path().size() + 1), ":00000001FF\n")}) {
        window.ClearCalls();
        window.path = path;
        WorkerBusy = 1;  // the upgrade worker finds another worker running and ends at once
        OnUpgradeCommand(window);
        window.JoinWorkers();
        const auto calls = Normalised(window);
        // Only the first two calls are fixed; what the worker logs before it ends may follow them.
        // The order matters because a button still enabled when the worker starts could be pressed
        // again.
        ASSERT_GE(calls.size(), 2u) << path;
        EXPECT_EQ(calls[0], "enable:0") << path;
        EXPECT_EQ(calls[1], "worker") << path;
    }
}

TEST_F(WindowCommands, FileOpenForWritingByAnotherProgramCannotBeOpened) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string file = dir.Write("fw.hex", ":00000001FF\n");
    EXPECT_TRUE(CanOpenFirmwareFile(file));
    // Write-only, read-write and appending opens all count as writing.
    for (int flags : {O_WRONLY, O_RDWR, O_WRONLY | O_APPEND}) {
        OtherProgram writer(file, flags);
        ASSERT_TRUE(writer.Opened());
        EXPECT_FALSE(CanOpenFirmwareFile(file)) << flags;
        window.ClearCalls();
        window.path = file;
        OnUpgradeCommand(window);
        EXPECT_EQ(Normalised(window),
                  (std::vector<std::string>{"log:@ Unable to open hex file!\n",
                                            "log:@ " + file + ": cannot read: " + FILE_IN_USE_TEXT}));
        // Returns only after the child has exited, so the next check cannot still meet its
        // descriptor.
        writer.Release();
        EXPECT_TRUE(CanOpenFirmwareFile(file)) << "after the other program closed it";
    }
    // A program that only reads the file does not stop us.
    OtherProgram reader(file, O_RDONLY);
    ASSERT_TRUE(reader.Opened());
    EXPECT_TRUE(CanOpenFirmwareFile(file));
}

// Two independent ways to find a writer, by a lease on a descriptor and by a scan of /proc, must
// give the same answer for the same state of the file.
TEST(FileWriterChecks, LeaseAndProcScanAgree) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string file = dir.Write("fw.hex", ":00000001FF\n");
    const std::string other = dir.Write("other.hex", ":00000001FF\n");
    struct stat info {};
    // The scan looks for the file by device and inode, which identify it whatever name it was
    // opened under.
    ASSERT_EQ(stat(file.c_str(), &info), 0);

    const auto byLease = [&] {
        // Opened for reading only, because a descriptor open for writing would itself be a writer
        // of the file.
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        const WriterCheck result = CheckWritersByLease(fd);
        close(fd);
        return result;
    };
    const auto byScan = [&] { return CheckWritersByProcScan(info.st_dev, info.st_ino); };

    // We own the file, so the lease can be taken.
    EXPECT_EQ(byLease(), WriterCheck::NoWriter);
    EXPECT_EQ(byScan(), WriterCheck::NoWriter);
    {
        OtherProgram writer(file, O_WRONLY);
        ASSERT_TRUE(writer.Opened());
        EXPECT_EQ(byLease(), WriterCheck::Writer);
        EXPECT_EQ(byScan(), WriterCheck::Writer);
    }
    {
        // The order of these two matters. The reader's child is forked second and inherits the
        // write end of the first child's hold pipe, so the first child can end only after the
        // second has. Destruction in reverse order gives just that.
        OtherProgram writerOfAnotherFile(other, O_WRONLY);
        OtherProgram reader(file, O_RDONLY);
        ASSERT_TRUE(writerOfAnotherFile.Opened());
        ASSERT_TRUE(reader.Opened());
        EXPECT_EQ(byLease(), WriterCheck::NoWriter);
        EXPECT_EQ(byScan(), WriterCheck::NoWriter);
    }
    // No descriptor: the lease cannot say, the caller falls back to the scan.
    EXPECT_EQ(CheckWritersByLease(-1), WriterCheck::Unknown);
}

TEST(PathLength, CountsCharactersNotBytes) {
    EXPECT_EQ(PathLengthInCharacters(""), 0u);
    EXPECT_EQ(PathLengthInCharacters("abc"), 3u);
    EXPECT_EQ(PathLengthInCharacters("中文"), 2u);
    // Eleven bytes but ten characters, as é takes two bytes in UTF-8.
    EXPECT_EQ(PathLengthInCharacters("/tmp/é.hex"), 10u);
}

}  // namespace
}  // namespace kestrove

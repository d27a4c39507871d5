// SPDX-License-Identifier: MIT
// Recording the calls to the HID platform and replaying them: an upgrade and a connection check on the
// emulated device recorded and replayed through the console window as kestrove-cli runs them, changed
// recordings, and the matching rules on small hand-made recordings.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands/replay_command.h"
#include "cli/output/console_window.h"
#include "cli/output/run_output.h"
#include "cli/runs/device_discovery.h"
#include "cli/runs/run_devices.h"
#include "demo/demo_rig.h"
#include "devinfo/device_info.h"
#include "handlers/device_change.h"
#include "handlers/window_commands.h"
#include "record/recording.h"
#include "record/recording_platform.h"
#include "record/replay_driver.h"
#include "record/replay_platform.h"
#include "shell/process_state.h"
#include "tests/support/temp_dir.h"
#include "upgrade/upgrade_worker.h"

namespace kestrove::record {
namespace {

using cli::ConsoleWindow;

// What a run printed, without the log's time prefixes.
struct RunOutput {
    // In log order and already passed through WithoutTime, so that a replay at another time of day
    // can still compare equal line by line.
    std::vector<std::string> lines;
    // Whether the log contained "Update Completed!" when the run ended. It says nothing about the
    // device having been found again afterwards.
    bool completed = false;
};

// Text for failure messages. It accepts an empty optional, so an expectation can stream it without
// checking first whether there is a difference.
std::string Describe(const std::optional<ReplayDifference>& d) {
    return d ? std::to_string(d->index) + " (thread " + std::to_string(d->thread) + "): recorded " + d->recorded +
                   "; asked " + d->asked
             : "none";
}

// The prefix is 11 characters: eight of time and three spaces. "07:01:02   Ready" becomes "Ready";
// a line without that shape is returned whole. The size is tested first, so the positions 2, 5 and
// 8 to 10 exist when they are read.
std::string WithoutTime(const std::string& line) {
    const bool timed = line.size() >= 11 && line[2] == ':' && line[5] == ':' && line.compare(8, 3, "   ") == 0;
    return timed ? line.substr(11) : line;
}

// The console window on a platform, doing what `kestrove-cli upgrade` does (or only its bring-up).
RunOutput RunConsole(HidPlatform& platform, const std::string& hexPath, bool upgrade) {
    // Done before and after the run, so that each recording and each replay attempt in this one
    // test process starts from the same state and leaves none of its own behind.
    ResetProcessState();
    RunOutput output;
    {
        // The console text goes to a temporary file that disappears when closed. The tests compare
        // window.LogLines() instead, so the file's contents are not read.
        std::FILE* out = std::tmpfile();
        ConsoleWindow window(platform, out, false);
        CHidDevice& device = window.Device();
        device.m_VendorID = demo::DEMO_VENDOR_ID;
        device.m_ProductID = demo::DEMO_PRODUCT_ID;
        device.m_UsagePage = demo::DEMO_USAGE_PAGE;
        device.m_Usage = demo::DEMO_USAGE;
        window.SetFirmwarePath(hexPath);
        // The order from here on is part of what is recorded: connection check, a first pass of
        // the window loop, registration, then the upgrade. The recorded and the replayed run share
        // this function, so changing the order changes both alike.
        CheckConnection(window, 1);
        window.Run();
        RegisterHidNotification(window);
        if (upgrade) {
            OnUpgradeCommand(window);
            // Keeps the loop going while the upgrade worker runs. After that a failed upgrade ends
            // it at once, since there is no completion line to wait for. A completed one goes on
            // until the version is filled in again, so the recording also covers the device's
            // return.
            window.Run([&] {
                if (window.WorkerRunning(UpgradeWorker)) return false;
                return !window.SawLogText("Update Completed!") || !window.CurrentVersion().empty();
            });
        }
        output.completed = window.SawLogText("Update Completed!");
        for (const std::string& line : window.LogLines()) output.lines.push_back(WithoutTime(line));
        std::fclose(out);
    }
    ResetProcessState();
    return output;
}

// Two views of one run: operations is what the recorder logged, while deviceRequests and sleeps
// are what the emulated platform itself saw. Comparing them shows whether the recorder lost, added
// or changed anything.
struct Recorded {
    std::vector<Operation> operations;
    RunOutput output;
    std::vector<OutputReportRecord> deviceRequests;
    std::vector<uint32_t> sleeps;
};

class RecordReplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process number in the name keeps test processes running side by side from
        // overwriting each other's file. Recording and replays use the same path, so the program
        // is given the same input each time.
        hexPath_ = testing::TempDir() + "kestrove_record_" + std::to_string(::getpid()) + ".hex";
        ASSERT_TRUE(Rig()->WriteHex(hexPath_));
    }
    void TearDown() override { std::remove(hexPath_.c_str()); }

    // Builds a new rig at every call, so a device already upgraded, or one with a fault scheduled,
    // does not carry over into the next recording. The options are the same each time, which lets
    // the hex file written in SetUp fit the devices of later rigs.
    static std::shared_ptr<EmulatedRig> Rig() { return demo::MakeDemoRig(demo::DemoOptions()); }

    // powerCutAfter: the device loses power right after answering that request (0: never).
    Recorded Record(bool upgrade, unsigned powerCutAfter = 0) {
        auto rig = Rig();
        // Scheduled before the run begins, because the count is of requests answered from the
        // start.
        if (powerCutAfter) rig->firmware->ScheduleFault(Fault::PowerCutAfterAnswer(powerCutAfter));
        // Shared between the recorder and this function, so the operations can still be read once
        // the recorder has gone out of scope.
        auto log = std::make_shared<OperationLog>();
        Recorded recorded;
        {
            // The recorder stands between the console window and the emulated platform: the
            // program calls it, and it passes the calls on and logs them.
            RecordingPlatform platform(rig->platform, log);
            recorded.output = RunConsole(platform, hexPath_, upgrade);
        }
        recorded.operations = log->Operations();
        recorded.deviceRequests = rig->platform.OutputReports();
        recorded.sleeps = rig->platform.Sleeps();
        return recorded;
    }

    struct Replayed {
        // From the attempt that ReplayRecording chose to keep, which need not be the last one run.
        RunOutput output;
        std::optional<ReplayDifference> difference;
        size_t reordered = 0;
        int attempts = 0;
    };
    // No emulated device takes part here: the ReplayPlatform made from the operations is the only
    // platform the program meets. ReplayRecording may run the program several times, so every
    // attempt's output is stored and the second callback notes the index of the one that counts.
    Replayed Replay(const std::vector<Operation>& operations, bool upgrade = true) {
        std::vector<RunOutput> attempts;
        int kept = 0;
        const ReplayOutcome outcome = ReplayRecording(
            operations, [&](ReplayPlatform& platform) { attempts.push_back(RunConsole(platform, hexPath_, upgrade)); },
            [&](int attempt) { kept = attempt; }, 8, std::chrono::seconds(5));
        Replayed replayed;
        replayed.difference = outcome.difference;
        replayed.reordered = outcome.reordered;
        replayed.attempts = outcome.attempts;
        // at() rather than [], so that an index without a stored attempt throws instead of reading
        // past the vector.
        replayed.output = attempts.at(kept);
        return replayed;
    }
    // For recordings made without the upgrade. Replaying those with it would make the program ask
    // for operations that were not recorded.
    Replayed ReplayCheck(const std::vector<Operation>& operations) { return Replay(operations, false); }

    // Index of the n-th operation of a kind, n counting from 0. The decrement runs only when the
    // kind matches: for sleep, write, write and n = 1 the first write lowers n to 0 and the second
    // returns index 2. With too few matches the result is ops.size(), which callers must not use
    // as an index.
    static size_t NthOf(const std::vector<Operation>& ops, OpKind kind, size_t n) {
        for (size_t i = 0; i < ops.size(); ++i)
            if (ops[i].kind == kind && n-- == 0) return i;
        return ops.size();
    }
    static size_t CountOf(const std::vector<Operation>& ops, OpKind kind) {
        size_t n = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (const Operation& op : ops) n += op.kind == kind;
        return n;
    }

    std::string hexPath_;
};

TEST_F(RecordReplayTest, RecordingKeepsEveryReportSleepAndThreadOfAnUpgrade) {
    const Recorded r = Record(true);
    // The checks below count on a whole upgrade, with its reboot and the second information
    // worker, so a run that stopped early ends the test here.
    ASSERT_TRUE(r.output.completed);
    // Every report the device received is a recorded write, bytes and order the same.
    std::vector<std::vector<uint8_t>> written;
    for (const Operation& op : r.operations)
        if (op.kind == OpKind::Write && op.result == static_cast<int64_t>(TransferResult::Completed))
            written.push_back(op.data);
    // Fatal, because the loop below indexes both vectors with the same i. Only completed writes
    // were collected above, as a failed one need not have reached the device.
    ASSERT_EQ(written.size(), r.deviceRequests.size());
    for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i], r.deviceRequests[i].data) << "write " << i;
    std::vector<uint32_t> sleeps;
    for (const Operation& op : r.operations)
        if (op.kind == OpKind::Sleep) sleeps.push_back(op.value);
    EXPECT_EQ(sleeps, r.sleeps);
    // The window thread is thread 0; the workers (information, upgrade, information again) come after.
    EXPECT_EQ(r.operations.front().thread, 0u);
    unsigned threads = 0;
    // Threads are numbered from 0, so the highest number plus one is the count: a highest number
    // of 2 gives 3.
    for (const Operation& op : r.operations) threads = std::max(threads, op.thread + 1);
    EXPECT_GE(threads, 3u);
    // The reboot's removal and arrival were taken by the window thread.
    size_t taken = 0;
    for (const Operation& op : r.operations)
        if (op.kind == OpKind::TakeBroadcasts) {
            EXPECT_EQ(op.thread, 0u);
            taken += op.broadcasts.size();
        }
    EXPECT_GE(taken, 4u);  // two collections away, two back
    // Every read is 42 bytes with its time limit; answers are kept as they came.
    const size_t firstRead = NthOf(r.operations, OpKind::Read, 0);
    // NthOf returns the size when there is no read at all; this stops the test before that value
    // is used as an index.
    ASSERT_LT(firstRead, r.operations.size());
    EXPECT_EQ(r.operations[firstRead].length, 42u);
    EXPECT_EQ(r.operations[firstRead].data.size(), 42u);
    EXPECT_GT(r.operations[firstRead].value, 0u);
}

// Records each kind of run once and replays it without a device. Equal log lines, an equal
// completion flag and no difference together show that the program took the same path, including
// the run that a power cut at request 40 breaks off.
TEST_F(RecordReplayTest, ReplaysRecordedRunsToTheSameLog) {
    struct Case {
        const char* name;
        bool upgrade;
        unsigned powerCutAfter;
    } cases[] = {{"upgrade", true, 0}, {"connection check", false, 0}, {"upgrade cut by a power loss", true, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Recorded r = Record(c.upgrade, c.powerCutAfter);
        // Keeps the comparison below from passing on two empty or nearly empty logs.
        ASSERT_GT(r.output.lines.size(), 5u);
        const Replayed replayed = c.upgrade ? Replay(r.operations) : ReplayCheck(r.operations);
        EXPECT_FALSE(replayed.difference.has_value()) << Describe(replayed.difference);
        EXPECT_EQ(replayed.output.lines, r.output.lines);
        EXPECT_EQ(replayed.output.completed, r.output.completed);
        // Zero means that no operation had to be taken ahead of its place in the recording to keep
        // the program moving.
        EXPECT_EQ(replayed.reordered, 0u);
    }
}

TEST_F(RecordReplayTest, ReplayOfAFailedUpgradeReproducesTheFailureLine) {
    // The fault exists only while recording. In the replay nothing is scheduled, so the failure
    // can come only from the recorded results.
    const Recorded r = Record(true, 40);
    ASSERT_FALSE(r.output.completed);
    const Replayed replayed = Replay(r.operations);
    ASSERT_FALSE(replayed.difference.has_value()) << Describe(replayed.difference);
    EXPECT_EQ(replayed.output.lines, r.output.lines);
    // Looked for on its own because equal logs alone would not show that the failure was reported
    // to the user.
    EXPECT_NE(std::find(replayed.output.lines.begin(), replayed.output.lines.end(), "Error - Unknown Error!"),
              replayed.output.lines.end());
}

// The program works out its requests itself, so altering a recorded write does not alter what it
// sends. The replay must therefore stop at that write and show both versions: the altered bytes as
// recorded and the original bytes as asked.
TEST_F(RecordReplayTest, ARequestChangedInTheRecordingIsTheDifferenceAtItsIndex) {
    const Recorded r = Record(true);
    const size_t writes = CountOf(r.operations, OpKind::Write);
    // First, middle and last write. The cast on 0 gives all three elements the type size_t,
    // without which the braced list would have no single type for the loop.
    for (size_t n : {size_t(0), writes / 2, writes - 1}) {
        SCOPED_TRACE("write " + std::to_string(n));
        std::vector<Operation> changed = r.operations;
        const size_t index = NthOf(changed, OpKind::Write, n);
        // Copied before the change below, since this is what the program will still ask for.
        const std::vector<uint8_t> asked = changed[index].data;
        // Flipping one bit with XOR guarantees a different byte whatever was there: 0x00 becomes
        // 0x01 and 0x01 becomes 0x00.
        changed[index].data[5] ^= 0x01;
        const Replayed replayed = Replay(changed);
        ASSERT_TRUE(replayed.difference.has_value());
        EXPECT_EQ(replayed.difference->index, index);
        EXPECT_NE(replayed.difference->recorded.find(BytesText(changed[index].data)), std::string::npos);
        EXPECT_NE(replayed.difference->asked.find(BytesText(asked)), std::string::npos);
    }
}

TEST_F(RecordReplayTest, AnAnswerByteChangedInTheRecordingGivesADifferentResult) {
    const Recorded r = Record(true);
    // One byte of one answer: the running version, a data byte read back while verifying, the result
    // of the command that leaves the update mode.
    struct Case {
        const char* name;
        uint8_t command;  // the answer's second byte
        bool middle;      // the middle answer of that command, else the first
        size_t byte;
    } cases[] = {{"version", 0x25, false, 2}, {"read back", 0x29, true, 10}, {"control", 0x30, false, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<size_t> answers;
        for (size_t i = 0; i < r.operations.size(); ++i)
            if (r.operations[i].kind == OpKind::Read && r.operations[i].data[1] == c.command) answers.push_back(i);
        // Without a matching answer the index below would reach into an empty vector.
        ASSERT_FALSE(answers.empty());
        std::vector<Operation> changed = r.operations;
        // Answers are picked by position among those of the same command: of nine, the middle one
        // is index 4. Only the recorded answer changes; the recorded requests stay as they were.
        changed[answers[c.middle ? answers.size() / 2 : 0]].data[c.byte] ^= 0x01;
        const Replayed replayed = Replay(changed);
        // Either outcome is right. A changed answer can lead the program to another request, which
        // is a difference, or it can alter only what gets printed, which shows in the lines.
        EXPECT_TRUE(replayed.difference.has_value() || replayed.output.lines != r.output.lines);
    }
}

TEST_F(RecordReplayTest, OperationsInAnotherOrderOrMissingAreDifferences) {
    const Recorded r = Record(true);
    {
        SCOPED_TRACE("two writes swapped");
        std::vector<Operation> changed = r.operations;
        // The 11th and 12th writes, as NthOf counts from 0. When the program asks for the earlier
        // one it meets the later one's record in that place, so the difference is at the first
        // index and not at the second.
        const size_t first = NthOf(changed, OpKind::Write, 10), second = NthOf(changed, OpKind::Write, 11);
        std::swap(changed[first], changed[second]);
        const Replayed replayed = Replay(changed);
        ASSERT_TRUE(replayed.difference.has_value());
        EXPECT_EQ(replayed.difference->index, first);
    }
    {
        SCOPED_TRACE("recording cut short");
        std::vector<Operation> changed = r.operations;
        const size_t cut = NthOf(changed, OpKind::Write, 20);
        // Keeps the operations 0 to cut - 1, so the write that stood at cut is the first request
        // past the end. That is why the expected index equals the new size.
        changed.resize(cut);
        const Replayed replayed = Replay(changed);
        ASSERT_TRUE(replayed.difference.has_value());
        EXPECT_EQ(replayed.difference->index, cut);
        EXPECT_EQ(replayed.difference->recorded, "(the recording ends here)");
        // rfind with start position 0 can match only at the beginning, so this asks whether the
        // text starts with "write ".
        EXPECT_EQ(replayed.difference->asked.rfind("write ", 0), 0u);
    }
    {
        SCOPED_TRACE("an operation the program never asks for");
        std::vector<Operation> changed = r.operations;
        Operation extra;
        extra.kind = OpKind::Sleep;
        // Appended behind everything the program does, so the run itself meets no obstacle. The
        // leftover is noticed only when the program has ended, which is what the asked text says.
        extra.value = 77;
        changed.push_back(extra);
        const Replayed replayed = Replay(changed);
        ASSERT_TRUE(replayed.difference.has_value());
        EXPECT_EQ(replayed.difference->index, changed.size() - 1) << replayed.attempts << " attempts";
        EXPECT_EQ(replayed.difference->recorded, "sleep 77 ms");
        EXPECT_EQ(replayed.difference->asked, "(nothing: the program ended)");
    }
}

// Sends a full upgrade through the JSON form and back, then replays the loaded copy instead of the
// one in memory. A field lost in the file would show up either in the comparison of the operations
// or as a difference in the replay.
TEST_F(RecordReplayTest, SavedAndLoadedRecordingReplaysTheSame) {
    const Recorded r = Record(true);
    Recording recording;
    recording.program = "test";
    recording.operations = r.operations;
    Recording loaded;
    std::string error;
    ASSERT_TRUE(FromJson(ToJson(recording), loaded, error)) << error;
    ASSERT_EQ(loaded.operations.size(), r.operations.size());
    for (size_t i = 0; i < r.operations.size(); ++i) {
        // Request, result and thread are compared separately. A request that matches says nothing
        // about the answer the replay will hand back, and a wrong thread number would upset the
        // order between threads.
        EXPECT_TRUE(SameRequest(loaded.operations[i], r.operations[i])) << i;
        EXPECT_EQ(DescribeResult(loaded.operations[i]), DescribeResult(r.operations[i])) << i;
        EXPECT_EQ(loaded.operations[i].thread, r.operations[i].thread) << i;
    }
    const Replayed replayed = Replay(loaded.operations);
    EXPECT_FALSE(replayed.difference.has_value()) << Describe(replayed.difference);
    EXPECT_EQ(replayed.output.lines, r.output.lines);
}

// ---- the matching rules on hand-made recordings ----

Operation Op(OpKind kind, unsigned thread, uint32_t value = 0) {
    Operation op;
    op.kind = kind;
    op.thread = thread;
    op.value = value;
    return op;
}

// A poll of the notification queue with what it returned. An empty list stands for a poll that
// found nothing, which the replay treats differently from one that delivered something.
Operation Broadcasts(unsigned thread, std::vector<DeviceBroadcast> broadcasts) {
    Operation op = Op(OpKind::TakeBroadcasts, thread);
    op.broadcasts = std::move(broadcasts);
    return op;
}

// The test's own thread plays recorded thread 0 and the second one thread 1. The call sleep(3) may
// reach the platform before the second thread has even started, and must then be held back until
// sleep(2) has been replayed.
TEST(ReplayRules, ThreadsMeetThePlatformInTheRecordedOrder) {
    // Thread 1's sleep ended while thread 0 was between its two sleeps.
    ReplayPlatform platform({Op(OpKind::Sleep, 0, 1), Op(OpKind::Sleep, 1, 2), Op(OpKind::Sleep, 0, 3)},
                            std::chrono::seconds(30));
    std::mutex lock;
    std::vector<uint32_t> ended;
    auto sleep = [&](uint32_t ms) {
        platform.Sleep(ms);
        // Both threads append to the vector, hence the lock. It is taken only after Sleep returns:
        // held during the call, it could leave thread 0 waiting in the platform for a thread that
        // is itself waiting for this lock.
        std::lock_guard<std::mutex> guard(lock);
        ended.push_back(ms);
    };
    sleep(1);
    std::thread other([&] { sleep(2); });
    sleep(3);  // waits for the other thread's sleep
    other.join();
    EXPECT_EQ(ended, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_FALSE(platform.Finish().has_value());
    EXPECT_EQ(platform.Reordered(), 0u);
}

TEST(ReplayRules, BroadcastDescriptorIsReadableExactlyWhenBroadcastsAreNext) {
    const DeviceBroadcast arrival{DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, "/dev/hidraw1#HID#vid_0a5c"};
    Operation start = Op(OpKind::StartNotifications, 0);
    ReplayPlatform platform({start, Op(OpKind::Sleep, 0, 5), Broadcasts(0, {arrival}), Op(OpKind::Sleep, 0, 6)});
    const int fd = platform.StartNotifications();
    // Fatal, because poll ignores a negative descriptor and reports nothing ready, so the first
    // check below would pass for the wrong reason.
    ASSERT_GE(fd, 0);
    auto readable = [fd] {
        // A timeout of 0 makes poll report the present state without waiting, so the test sees
        // exactly when the descriptor changes.
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    };
    // The recorded sleep comes before the broadcasts, so at this point they are not yet due.
    // Replaying that sleep makes them next, and taking them makes the descriptor quiet again.
    EXPECT_FALSE(readable());
    platform.Sleep(5);
    EXPECT_TRUE(readable());
    const auto taken = platform.TakeBroadcasts();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].path, arrival.path);
    EXPECT_FALSE(readable());
    platform.Sleep(6);
    EXPECT_FALSE(platform.Finish().has_value());
}

TEST(ReplayRules, EmptyPollsAndClosesDoNotHoldTheReplay) {
    Operation close = Op(OpKind::Close, 1);
    close.handle = 9;
    // A poll that found nothing, skipped; a close recorded on another thread, taken from this one.
    ReplayPlatform platform({Broadcasts(0, {}), Op(OpKind::Sleep, 0, 1), close, Op(OpKind::Sleep, 0, 2)});
    platform.Sleep(1);
    EXPECT_TRUE(platform.TakeBroadcasts().empty());  // a poll the recording does not have finds nothing
    platform.Close(9);
    platform.Sleep(2);
    EXPECT_FALSE(platform.Finish().has_value());
    // All four recorded operations count, including the empty poll that was passed over. The extra
    // poll made by the test adds nothing.
    EXPECT_EQ(platform.Replayed(), 4u);
}

TEST(ReplayRules, AfterTheFirstDifferenceEveryCallFails) {
    Operation write = Op(OpKind::Write, 0, 1000);
    write.handle = 7;
    // The program's write below agrees in handle, length and limit and differs only in the second
    // byte, so the data alone must cause the refusal.
    write.data = {0xb2, 0x01};
    write.length = 2;
    ReplayPlatform platform({Op(OpKind::Sleep, 0, 100), write, Op(OpKind::Sleep, 0, 100)});
    platform.Sleep(100);
    const uint8_t other[2] = {0xb2, 0x02};
    // Operation 0 matched, so this is compared with operation 1 and fails there. No answer can be
    // given for a request that was not recorded.
    EXPECT_EQ(platform.Write(7, other, 2, 1000), TransferResult::Failed);
    const auto difference = platform.Difference();
    ASSERT_TRUE(difference.has_value());
    EXPECT_EQ(difference->index, 1u);
    EXPECT_EQ(difference->recorded, "write handle 7, 2 bytes, limit 1000 ms: b2 01");
    EXPECT_EQ(difference->asked, "write handle 7, 2 bytes, limit 1000 ms: b2 02");
    // From here on each call gets its own kind of failure: an invalid handle, a null set. The
    // program can then run to its end instead of waiting for answers that will not come.
    EXPECT_EQ(platform.OpenReadWrite("/dev/hidraw0"), INVALID_HID_HANDLE);
    EXPECT_EQ(platform.GetInterfaceSet(), nullptr);
    // The two calls above did not fit the recording either, and its last sleep was never asked
    // for, yet the reported index is still that of the write.
    EXPECT_EQ(platform.Finish()->index, 1u);  // the first difference stays
}

// An operation no thread of the program asks for, first in the recording: the replay says so after its second
// stall on it, not after a stall for each later operation.
TEST(ReplayRules, AnOperationThePlatformIsNeverAskedForIsTheDifferenceAtOnce) {
    std::vector<Operation> operations = {Op(OpKind::Sleep, 3, 7)};  // a thread the program never starts
    for (uint32_t ms = 1; ms <= 40; ++ms) operations.push_back(Op(OpKind::Sleep, 0, ms));
    operations.push_back(Op(OpKind::Sleep, 1, 99));
    // The short limit of 20 ms keeps the test quick, since it makes the platform wait out stalls
    // on purpose.
    ReplayPlatform platform(operations, std::chrono::milliseconds(20));
    for (uint32_t ms = 1; ms <= 40; ++ms) platform.Sleep(ms);
    const auto difference = platform.Finish();
    ASSERT_TRUE(difference.has_value());
    EXPECT_EQ(difference->index, 0u);
    EXPECT_EQ(difference->recorded, DescribeRequest(operations[0]));
    // Sleep 1 stalls on operation 0 and is let through ahead of it. Sleep 2 stalls on the same
    // operation, and the second stall makes it the difference.
    EXPECT_EQ(difference->asked, "sleep 2 ms");
    // Counts sleep 1 and also sleep 2, the request at which the replay gave up.
    EXPECT_EQ(platform.Reordered(), 2u);
}

// However a recording holds the program up, the stalls of a whole replay, every attempt together, are
// bounded by the recording's size: the stall past the bound is the difference.
TEST(ReplayRules, TheStallsOfAReplayAreBoundedByItsRecording) {
    // Recorded thread 1's second operation comes before thread 0's; the program's thread 1 never asks for it.
    std::vector<Operation> operations = {Op(OpKind::Sleep, 0, 1), Op(OpKind::Sleep, 1, 5), Op(OpKind::Sleep, 1, 6)};
    // Adds 39 sleeps to the three above, which makes the 42 operations that the budget is computed
    // from.
    for (uint32_t ms = 2; ms <= 40; ++ms) operations.push_back(Op(OpKind::Sleep, 0, ms));
    const auto budget = std::make_shared<StallBudget>(operations.size());  // 4 stalls for 42 operations
    // Both rounds draw on the one budget, as the attempts of a single replay do. The first uses up
    // all four stalls, so the second starts with none left and must give up at its first.
    for (size_t allowed : {4u, 0u}) {
        SCOPED_TRACE(allowed);
        ReplayPlatform platform(operations, std::chrono::milliseconds(20), {}, budget);
        platform.Sleep(1);
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        std::thread other([&] {
            platform.Sleep(5);
            std::unique_lock<std::mutex> wait(lock);
            // Holds the thread open until the main thread is done. A living thread could still ask
            // for its operation, so more than two stalls are put up with here, unlike in the test
            // before. The predicate also covers a notification sent before the wait begins.
            done.wait(wait, [&] { return finished; });  // alive, asking nothing more
        });
        // Stops at the first difference, because the sleeps after it would no longer be matched
        // against the recording.
        for (uint32_t ms = 2; ms <= 40 && !platform.Difference(); ++ms) platform.Sleep(ms);
        {
            std::lock_guard<std::mutex> guard(lock);
            // Set under the lock, so the other thread cannot test the flag and then miss the
            // notification.
            finished = true;
        }
        done.notify_all();
        // The thread uses the platform, the mutex and the condition variable by reference, so it
        // must have ended before this round's locals are destroyed.
        other.join();
        const auto difference = platform.Finish();
        ASSERT_TRUE(difference.has_value());
        EXPECT_EQ(difference->index, 2u);
        EXPECT_EQ(difference->recorded, "sleep 6 ms");
        // With four stalls the sleeps 2, 3, 4 and 5 are let through and sleep 6 is one too many: 2
        // + 4 = 6. With none left it is already sleep 2.
        EXPECT_EQ(difference->asked, "sleep " + std::to_string(2 + allowed) + " ms");
        // One more than the stalls allowed, as the request that ends the replay is counted too: 5
        // in the first round, 1 in the second.
        EXPECT_EQ(platform.Reordered(), allowed + 1);
    }
}

// ---- the recorded command line ----

TEST(ReplayCommandLine, RunsOnlyWhatReadsAndPrints) {
    using Words = std::vector<std::string>;
    // A recorded command line is input from a file, so only some commands and options may run
    // again. Options that would write a file are dropped together with their value; a line with
    // another command, an unknown option or a malformed one is refused as a whole.
    struct Case {
        Words recorded;
        bool replayed;
        Words arguments;  // as replayed
        // One entry per dropped option, in the order given. A value in its own word is joined with
        // a space, as in "--log x.log"; a --record that ends the line stands alone.
        Words dropped;
    } cases[] = {
        {{"upgrade", "new.hex", "--all", "--json", "--settings", "s.ini", "--no-wait"},
         true,
         {"upgrade", "new.hex", "--all", "--json", "--settings", "s.ini", "--no-wait"},
         {}},
        {{"check", "new.hex", "--device=/dev/hidraw0", "--address", "001A7DDA7113", "--sha256", "ab"},
         true,
         {"check", "new.hex", "--device=/dev/hidraw0", "--address", "001A7DDA7113", "--sha256", "ab"},
         {}},
        {{"upgrade", "new.hex", "--record", "planted.json", "--log=run.log", "--log", "x.log"},
         true,
         {"upgrade", "new.hex"},
         {"--record planted.json", "--log=run.log", "--log x.log"}},
        {{"devices", "--settings", "s.ini", "--record"}, true, {"devices", "--settings", "s.ini"}, {"--record"}},
        {{"inspect", "new.hex", "--image", "VICTIM"}, false, {}, {}},
        {{"udev-rule", "--install"}, false, {}, {}},
        {{"watch"}, false, {}, {}},
        {{"replay", "other.json"}, false, {}, {}},
        {{}, false, {}, {}},
        {{"upgrade", "new.hex", "--frobnicate"}, false, {}, {}},
        {{"upgrade", "new.hex", "--help"}, false, {}, {}},
        {{"upgrade", "new.hex", "--", "--log"}, false, {}, {}},
        {{"upgrade", "new.hex", "other.hex"}, false, {}, {}},
        {{"upgrade", "new.hex", "--device", "--log", "x.log"}, false, {}, {}},
        {{"upgrade", "new.hex", "--all=yes"}, false, {}, {}},
        {{"check", "new.hex", "--no-wait"}, false, {}, {}},
        {{"devices", "new.hex"}, false, {}, {}},
        {{"devices", "watch"}, false, {}, {}},
    };
    for (const Case& c : cases) {
        cli::ReplayCommand command;
        std::string why;
        const bool replayed = cli::MakeReplayCommand(c.recorded, command, why);
        // Only a label for failure messages. The empty row needs its own text, since back() on an
        // empty vector is undefined.
        const std::string name = c.recorded.empty() ? "(nothing)" : c.recorded.back();
        EXPECT_EQ(replayed, c.replayed) << name;
        if (!replayed) {
            // A refusal has to come with a reason. What command holds afterwards is not looked at,
            // hence the continue.
            EXPECT_FALSE(why.empty()) << name;
            continue;
        }
        EXPECT_EQ(command.arguments, c.arguments) << name;
        EXPECT_EQ(command.dropped, c.dropped) << name;
        // Of the commands accepted in this table, devices is the one that takes no firmware file.
        // Indexing the first word is valid here because the empty row is refused above.
        EXPECT_EQ(command.needsFirmware, c.recorded[0] != "devices") << name;
    }
}

// ---- several devices at once ----

// Each device's result as `kestrove-cli upgrade --all` runs them: "address status version".
// noWait: the runs end at "Update Completed!" instead of looking for their returning devices.
std::vector<std::string> UpgradeAll(HidPlatform& platform, const std::string& hexPath, bool noWait) {
    ResetProcessState();
    const cli::DeviceCriteria criteria{demo::DEMO_VENDOR_ID, demo::DEMO_PRODUCT_ID, demo::DEMO_USAGE_PAGE,
                                       demo::DEMO_USAGE};
    std::vector<cli::FoundDevice> found;
    // The failure comes back as a one-element list. It cannot pass for a good recording, since the
    // tests below use two devices or more and first compare the number of results.
    if (!cli::FindMatchingDevices(platform, criteria, found)) return {"the interfaces cannot be listed"};
    cli::RunSettings settings;
    settings.firmwarePath = hexPath;
    settings.noWait = noWait;
    std::FILE* out = std::tmpfile();
    const std::unique_ptr<cli::RunOutput> text = cli::MakeTextOutput(out);
    const std::vector<cli::RunRecord> records =
        cli::RunDevices(platform, criteria, found, cli::RunKind::Upgrade, settings, *text);
    std::fclose(out);
    std::vector<std::string> results;
    // Reduces each record to address, status and version, which lets a recorded and a replayed run
    // be compared as plain text.
    for (const cli::RunRecord& r : records)
        results.push_back(r.address + " " + cli::StatusName(r.status) + " " + r.version);
    return results;
}

struct SeveralDevices {
    int count;
    bool noWait;
};

// The first base supplies the hex file and is already a gtest fixture. The parameter is therefore
// added through WithParamInterface; TestWithParam would bring in a second Test base.
class SeveralDevicesReplayTest : public RecordReplayTest, public ::testing::WithParamInterface<SeveralDevices> {};

// The runs of several devices, some failing (a power cut during the download, another NVM type, a low
// battery), start in any order: each replays against the run recorded for its device.
TEST_P(SeveralDevicesReplayTest, ReplaysCleanWhateverOrderTheRunsStartIn) {
    // Repeated in turn when there are more devices than kinds. Two devices already give one run
    // that should succeed and one with a fault; sixteen give four of each kind.
    const char* const KINDS[] = {"type1-ss0000", "type1-ss1000:fault=300", "type0-ss0100", "type1-ss1000:battery=10"};
    std::string list;
    // The comma goes in front of every entry but the first. A count of 2 gives
    // "type1-ss0000,type1-ss1000:fault=300".
    for (int i = 0; i < GetParam().count; ++i) list += std::string(i ? "," : "") + KINDS[i % 4];
    std::vector<demo::DemoDevice> devices;
    std::string error;
    ASSERT_TRUE(demo::ParseDemoDevices(list, devices, error)) << error;
    demo::DemoOptions options;
    // The devices from the list are attached one by one below, and the later check expects as many
    // results as there are entries in it.
    options.attach = false;
    auto rig = demo::MakeDemoRig(options);
    for (const demo::DemoDevice& device : devices) demo::AttachDemoDevice(rig->platform, device);
    auto log = std::make_shared<OperationLog>();
    std::vector<std::string> recorded;
    {
        RecordingPlatform platform(rig->platform, log);
        recorded = UpgradeAll(platform, hexPath_, GetParam().noWait);
    }
    ASSERT_EQ(recorded.size(), devices.size());
    // With noWait a finished upgrade is reported without having seen the device return, so its
    // status is "unconfirmed" instead of "upgraded". The spaces on both sides match the whole
    // status word between address and version.
    const std::string written = GetParam().noWait ? " unconfirmed " : " upgraded ";
    EXPECT_NE(std::find_if(recorded.begin(), recorded.end(),
                           [&](const std::string& r) { return r.find(written) != std::string::npos; }),
              recorded.end());
    // With at least one success above and one failure here, the replay has to reproduce both kinds
    // of run at once and not just the easy case.
    EXPECT_NE(std::find_if(recorded.begin(), recorded.end(),
                           [](const std::string& r) { return r.find(" failed ") != std::string::npos; }),
              recorded.end());

    std::vector<std::vector<std::string>> attempts;
    int kept = 0;
    const ReplayOutcome outcome = ReplayRecording(
        log->Operations(),
        [&](ReplayPlatform& platform) { attempts.push_back(UpgradeAll(platform, hexPath_, GetParam().noWait)); },
        [&](int attempt) { kept = attempt; }, 8, std::chrono::seconds(5));
    EXPECT_FALSE(outcome.difference.has_value()) << Describe(outcome.difference);
    // Compares the results in their order too: the runs may start in any order, but the list must
    // come out as it was recorded.
    EXPECT_EQ(attempts.at(kept), recorded);
}

// Sixteen runs end at "Update Completed!": looking for the returning devices, runs wait for each other's
// probes of an interface outside the platform, which the recording does not show.
INSTANTIATE_TEST_SUITE_P(Devices, SeveralDevicesReplayTest,
                         ::testing::Values(SeveralDevices{2, false}, SeveralDevices{4, false},
                                           SeveralDevices{16, true}));

// ---- the file ----

TEST(RecordingFile, RefusesWhatIsNotARecordingItCanRead) {
    // Each case below is this small recording with a single edit to its JSON text. As the unedited
    // text is shown to load, a refusal can be traced to that edit.
    Recording good;
    good.program = "kestrove-cli";
    Operation write = Op(OpKind::Write, 0, 1000);
    write.data = {0xb2, 0x00};
    write.length = 2;
    good.operations = {write};
    const std::string text = ToJson(good);
    // Reports a failure when the pattern is not in the text. Otherwise a change in how the JSON is
    // laid out would leave a case unedited, and the message would not tell why it was accepted.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = text;
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    std::string manyWords = "\"a\"";  // one more than a recording may hold
    for (size_t i = 0; i < RECORDING_MAX_ARGUMENTS; ++i) manyWords += ",\"a\"";
    // Several rows keep the rest consistent so that only one rule is broken. The report of 65536
    // bytes comes with 131072 hex digits, so length and data agree and only the size is wrong. The
    // time 18446744073709551615 is the largest 64-bit value, so adding a duration of 1 would wrap
    // to 0.
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"not JSON", "{\"format\": "},
        {"another format", replaced("kestrove-recording", "something-else")},
        {"a later format version", replaced("\"formatVersion\": 1", "\"formatVersion\": 2")},
        {"an unknown operation", replaced("\"op\":\"write\"", "\"op\":\"erase\"")},
        {"not hex", replaced("\"b200\"", "\"b2zz\"")},
        {"data of another length", replaced("\"b200\"", "\"b20000\"")},
        {"a handle out of range", replaced("\"handle\":-1", "\"handle\":99999999999")},
        {"an unknown result", replaced("\"completed\"", "\"maybe\"")},
        {"a field missing", replaced("\"limitMs\":1000,", "")},
        // Numbers out of the range they are used in, and what the layout does not have.
        {"a thread number that wraps", replaced("\"thread\":0", "\"thread\":4294967295")},
        {"a thread number past the operations", replaced("\"thread\":0", "\"thread\":1")},
        {"a report longer than a HID report can be",
         replaced("\"length\":2,\"limitMs\":1000,\"data\":\"b200\"",
                  "\"length\":65536,\"limitMs\":1000,\"data\":\"" + std::string(2 * 65536, '0') + "\"")},
        {"a time past the end of time",
         replaced("\"atUs\":0,\"tookUs\":0", "\"atUs\":18446744073709551615,\"tookUs\":1")},
        {"an exit status no process has", replaced("\"exitStatus\": 0", "\"exitStatus\": 300")},
        {"a firmware name with a folder",
         replaced("\"firmware\": null", "\"firmware\": {\"name\":\"../x.hex\",\"size\":1}")},
        // The firmware's digest: 64 hex digits, nothing else.
        {"a digest one digit short",
         replaced("\"firmware\": null",
                  "\"firmware\": {\"name\":\"x.hex\",\"size\":1,\"sha256\":\"" + std::string(63, 'a') + "\"}")},
        {"a digest one digit long",
         replaced("\"firmware\": null",
                  "\"firmware\": {\"name\":\"x.hex\",\"size\":1,\"sha256\":\"" + std::string(65, 'a') + "\"}")},
        {"a digest that is not hex",
         replaced("\"firmware\": null",
                  "\"firmware\": {\"name\":\"x.hex\",\"size\":1,\"sha256\":\"" + std::string(63, 'a') + "g\"}")},
        {"a digest that is not a text",
         replaced("\"firmware\": null", "\"firmware\": {\"name\":\"x.hex\",\"size\":1,\"sha256\":1}")},
        {"a digest that is null",
         replaced("\"firmware\": null", "\"firmware\": {\"name\":\"x.hex\",\"size\":1,\"sha256\":null}")},
        {"an argument that is not a text", replaced("\"arguments\": []", "\"arguments\": [1]")},
        {"too many arguments", replaced("\"arguments\": []", "\"arguments\": [" + manyWords + "]")},
        {"an unknown field", replaced("\"finished\": false", "\"finished\": false, \"extra\": 1")},
        {"a field given twice", replaced("\"finished\": false", "\"finished\": false, \"finished\": true")},
        {"a list where a value belongs", replaced("\"exitStatus\": 0", "\"exitStatus\": [0]")},
        {"an object where a list belongs", replaced("\"arguments\": []", "\"arguments\": {}")},
        {"settings that are not an object", replaced("\"settings\": {", "\"settings\": 1, \"x\": {")},
        {"an operation that is not an object", replaced("\"operations\": [", "\"operations\": [1,")},
        {"nested lists", replaced("\"arguments\": []", "\"arguments\": [[[[[[[[]]]]]]]]")},
        {"the format named later", replaced("{\n \"format\"", "{\n \"program\": \"x\",\n \"format\"")},
    };
    Recording parsed;
    std::string error;
    // Proves the starting text valid; without this, all the refusals below could have one common
    // cause.
    ASSERT_TRUE(FromJson(text, parsed, error)) << error;
    for (const Case& c : cases) {
        // Cleared so that a message left by an earlier case cannot satisfy the check that this one
        // gave a reason.
        error.clear();
        EXPECT_FALSE(FromJson(c.text, parsed, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

// A recording is read from a regular file of bounded size: a FIFO never hangs the reader, a device file
// never fills memory.
TEST(RecordingFile, IsReadOnlyFromARegularFileOfBoundedSize) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    Recording good;
    good.program = "kestrove-cli";
    const std::string file = dir.Write("good.json", ToJson(good));
    const std::string fifo = dir.File("fifo.json");
    // Nothing ever writes to this FIFO. An ordinary blocking open for reading would wait for a
    // writer and hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = dir.File("large.json");
    {
        const int fd = ::open(large.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // Sets the size without writing the content, so a file one byte over the bound costs
        // hardly any time or disk space.
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(RECORDING_MAX_BYTES + 1)), 0);
        ::close(fd);
    }
    struct Case {
        std::string path;
        // A part of the expected message. Checking it shows that the file was refused for what it
        // is and not because its content failed to parse.
        const char* problem;
    } cases[] = {
        {fifo, "a FIFO"},
        {"/dev/zero", "a character device"},
        {large, "larger than"},
        {dir.Path(), "a folder"},
    };
    Recording loaded;
    std::string error;
    // The counterpart to the refusals: an ordinary file in the same folder is read.
    EXPECT_TRUE(LoadRecording(file, loaded, error)) << error;
    for (const Case& c : cases) {
        error.clear();
        EXPECT_FALSE(LoadRecording(c.path, loaded, error)) << c.path;
        EXPECT_NE(error.find(c.problem), std::string::npos) << error;
    }
}

// The bound README promises, as a figure: 64 MiB is read, a byte more is refused.
TEST(RecordingFile, SixtyFourMebibytesAreReadAndAByteMoreIsNot) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    // Written out instead of using RECORDING_MAX_BYTES, so that changing the constant breaks this
    // test.
    constexpr off_t PROMISED = 64 * 1024 * 1024;
    for (const off_t size : {PROMISED, PROMISED + 1}) {
        SCOPED_TRACE(size);
        const std::string path = dir.File("sized.json");
        // Both rounds use the same path; O_TRUNC empties the file left by the first before the new
        // size is set.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, size), 0);  // zero bytes: read whole, then refused as no JSON
        ::close(fd);
        Recording loaded;
        std::string error;
        EXPECT_FALSE(LoadRecording(path, loaded, error));
        // Both sizes fail to load, so the message has to tell them apart: "larger than" must be
        // absent at 67108864 bytes and present at 67108865.
        EXPECT_EQ(error.find("larger than") != std::string::npos, size > PROMISED) << error;
    }
}

// Follows the reason of a failed open through four stages: the emulated device, the recorder, the
// JSON form and the replay. Two different errors and one success are used, so a fixed value or a
// leftover from the open before would be noticed.
TEST(RecordingFile, AFailedOpenKeepsItsReasonThroughTheFileAndTheReplay) {
    // Recorded: the command collection refuses reading and writing (permission), the keyboard opens.
    demo::DemoDevice refused;
    refused.openError = EACCES;
    EmulatedPlatform emulated;
    demo::AttachDemoDevice(emulated, refused);
    const std::string command = emulated.Path(1, 1), keyboard = emulated.Path(1, 0);
    // No attached device has this path, so opening it fails with ENOENT, unlike the refused
    // collection, which exists.
    const std::string gone = "/dev/hidraw9#HID#vid_0a5c&pid_4502&col02";
    ASSERT_FALSE(command.empty());
    auto log = std::make_shared<OperationLog>();
    {
        RecordingPlatform recording(emulated, log);
        EXPECT_EQ(recording.OpenReadWrite(command), INVALID_HID_HANDLE);
        EXPECT_EQ(recording.LastOpenError(), EACCES);
        EXPECT_EQ(recording.OpenReadWrite(gone), INVALID_HID_HANDLE);
        EXPECT_EQ(recording.LastOpenError(), ENOENT);
        const HidHandle opened = recording.OpenReadWrite(keyboard);
        EXPECT_NE(opened, INVALID_HID_HANDLE);
        // A successful open sets the error back to 0; otherwise the ENOENT from the call before
        // would still be reported here.
        EXPECT_EQ(recording.LastOpenError(), 0);
        recording.Close(opened);
    }
    Recording written;
    written.program = "test";
    written.operations = log->Operations();
    Recording loaded;
    std::string error;
    ASSERT_TRUE(FromJson(ToJson(written), loaded, error)) << error;
    // Three opens and one close. Asking for the last error is not an operation of its own: the
    // error is stored with the open that caused it.
    ASSERT_EQ(loaded.operations.size(), 4u);
    EXPECT_EQ(loaded.operations[0].openError, EACCES);
    EXPECT_EQ(DescribeResult(loaded.operations[0]), "handle -1: Permission denied");
    EXPECT_EQ(loaded.operations[2].openError, 0);

    // The emulated device is not involved any more, so the errors below can come only from the
    // loaded operations.
    ReplayPlatform replay(loaded.operations);
    EXPECT_EQ(replay.OpenReadWrite(command), INVALID_HID_HANDLE);
    EXPECT_EQ(replay.LastOpenError(), EACCES);
    std::thread([&] { EXPECT_EQ(replay.LastOpenError(), 0); }).join();  // kept per thread
    EXPECT_EQ(replay.OpenReadWrite(gone), INVALID_HID_HANDLE);
    EXPECT_EQ(replay.LastOpenError(), ENOENT);
    const HidHandle opened = replay.OpenReadWrite(keyboard);
    EXPECT_NE(opened, INVALID_HID_HANDLE);
    EXPECT_EQ(replay.LastOpenError(), 0);
    replay.Close(opened);
    EXPECT_FALSE(replay.Finish().has_value());
}

// Fills the description with values that differ from one another where possible, so that two
// swapped fields would be noticed, then sends it through JSON and back. The output contains line
// breaks, which the file format has to escape and restore.
TEST(RecordingFile, KeepsTheRunsDescriptionAndOutput) {
    Recording r;
    r.program = "kestrove-cli";
    r.programVersion = "2.0.0";
    r.recordedAt = "2026-12-15T07:01:02Z";
    r.arguments = {"upgrade", "new.hex", "--no-wait"};
    r.settings = {true, "/etc/kestrove/setting.ini", "", 0x0a5c, 0x4502, 1, 3, 1, 0};
    r.firmware = {true, "new.hex", 12345, ""};
    r.finished = true;
    r.output = "first\nsecond line\n";
    r.exitStatus = 1;
    Recording back;
    std::string error;
    ASSERT_TRUE(FromJson(ToJson(r), back, error)) << error;
    EXPECT_EQ(back.program, r.program);
    EXPECT_EQ(back.programVersion, r.programVersion);
    EXPECT_EQ(back.recordedAt, r.recordedAt);
    EXPECT_EQ(back.arguments, r.arguments);
    EXPECT_EQ(back.settings.path, r.settings.path);
    EXPECT_EQ(back.settings.productId, 0x4502);
    EXPECT_EQ(back.settings.usage, 3);
    EXPECT_EQ(back.settings.showDetails, 1);
    EXPECT_EQ(back.firmware.name, "new.hex");
    EXPECT_EQ(back.firmware.size, 12345);
    EXPECT_EQ(back.firmware.sha256, "");
    EXPECT_EQ(back.output, r.output);
    EXPECT_EQ(back.exitStatus, 1);
    EXPECT_TRUE(back.finished);

    // The firmware's digest, kept as it was read; written in capitals by hand, read as lower case.
    const std::string digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    r.firmware.sha256 = digest;
    std::string text = ToJson(r);
    ASSERT_TRUE(FromJson(text, back, error)) << error;
    EXPECT_EQ(back.firmware.sha256, digest);
    std::string upper = digest;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF. Digits stay as they are; only a to f change.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Edits the JSON text directly, since the aim is to test reading capitals and not what ToJson
    // would write.
    text.replace(text.find(digest), digest.size(), upper);
    ASSERT_TRUE(FromJson(text, back, error)) << error;
    EXPECT_EQ(back.firmware.sha256, digest);
}

}  // namespace
}  // namespace kestrove::record

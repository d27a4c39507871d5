// SPDX-License-Identifier: MIT
// kestrove-cli's device runs: several devices at once, each with its own record and flags, found again
// by address after the reboot; the check that writes nothing; the JSON and log-file outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <system_error>
#include <thread>

#include "cli/runs/device_discovery.h"
#include "cli/runs/exit_codes.h"
#include "cli/runs/run_devices.h"
#include "demo/demo_rig.h"
#include "image/firmware_image.h"
#include "io/sha256.h"
#include "os/stop_requests.h"
#include "shell/process_state.h"
#include "tests/support/captured_file.h"
#include "tests/support/temp_dir.h"

namespace kestrove::cli {
namespace {

using nlohmann::json;

// Versions as the run records give them, read through the device's answers. The demo:: version
// constants are compared with the emulated memory instead, so a test can check both what a run
// claims and what the device holds.
constexpr const char* NEW_VERSION = "110 B0000110";
constexpr const char* OLD_VERSION = "102 B0000102";

// Captures a FILE* output.
class MemoryFile : public CapturedFile {
public:
    std::FILE* Get() { return File(); }
};

// Splits the output at line feeds and parses each piece as one JSON value, so an event spread over
// two lines, or an empty line, throws and fails the test.
std::vector<json> ParseLines(const std::string& text) {
    std::vector<json> events;
    size_t from = 0;
    while (from < text.size()) {
        // A last line without a line feed is taken too: end is then npos, substr cuts the huge
        // length down to what is left, and from jumps to the end of the text.
        const size_t end = text.find('\n', from);
        events.push_back(json::parse(text.substr(from, end - from)));  // throws on anything but JSON
        from = end == std::string::npos ? text.size() : end + 1;
    }
    return events;
}

// Holds an emulated rig, the firmware file made from it and the search criteria. A test attaches
// its devices first and then runs, because Run() searches for devices at the moment it is called.
class DeviceRunsTest : public ::testing::Test {
protected:
    // Some tests call this again in a loop to get a fresh rig. It leaves firmwares_ alone, so they
    // clear that list themselves; otherwise the indices and the addresses given by Attach() would
    // go on counting from the devices of the former rig.
    void SetUp() override {
        ResetProcessState();
        demo::DemoOptions options;
        // The rig starts without a device, so what a search finds is what the test attached.
        options.attach = false;
        rig_ = demo::MakeDemoRig(options);
        ASSERT_TRUE(dir_.Ok());
        hexPath_ = dir_.File("new.hex");
        ASSERT_TRUE(rig_->WriteHex(hexPath_));
        criteria_ = {demo::DEMO_VENDOR_ID, demo::DEMO_PRODUCT_ID, demo::DEMO_USAGE_PAGE, demo::DEMO_USAGE};
    }

    // Turns one demo entry, a layout with optional settings after colons, into an attached device,
    // and returns its firmware so that the test can look into it. The entry must describe a
    // device, as the first parsed one is used.
    std::shared_ptr<DeviceFirmware> Attach(const std::string& entry) {
        std::vector<demo::DemoDevice> devices;
        std::string error;
        EXPECT_TRUE(demo::ParseDemoDevices(entry, devices, error)) << error;
        // Without an address in the entry, the last byte is 0x13 plus the number of devices
        // attached so far: the first answers as 001A7DDA7113, the second as 001A7DDA7114. The
        // tests rely on these values, and on two devices sharing an address only where an entry
        // says so.
        if (entry.find("address=") == std::string::npos)
            devices[0].bdAddress[5] = static_cast<uint8_t>(0x13 + firmwares_.size());
        firmwares_.push_back(demo::AttachDemoDevice(rig_->platform, devices[0]));
        return firmwares_.back();
    }

    // Searches anew on each call, so a device that went away is missing and one that came back
    // shows its present path.
    std::vector<FoundDevice> Found() {
        std::vector<FoundDevice> found;
        EXPECT_TRUE(FindMatchingDevices(rig_->platform, criteria_, found));
        return found;
    }

    // Runs on every device the search finds now. The settings are a copy, so setting the file path
    // here does not change the caller's.
    std::vector<RunRecord> Run(RunKind kind, RunOutput& output, RunSettings settings = RunSettings()) {
        settings.firmwarePath = hexPath_;
        return RunDevices(rig_->platform, criteria_, Found(), kind, settings, output);
    }

    // The runs with the signals turned into their stop requests; received is the signal that came.
    std::vector<RunRecord> RunUnderStopSignals(RunKind kind, RunOutput& output, int& received) {
        RunSettings settings;
        settings.firmwarePath = hexPath_;
        // Must outlive RunDevices, which gets a pointer to it, and is asked for the received
        // signal before it goes out of scope.
        StopSignals signals({});
        std::vector<RunRecord> records =
            RunDevices(rig_->platform, criteria_, Found(), kind, settings, output, &signals);
        received = signals.Received();
        return records;
    }

    // SetUp() replaces it, and with it the platform all runs and searches of a test go through.
    std::shared_ptr<EmulatedRig> rig_;
    TempDir dir_;
    std::string hexPath_;
    DeviceCriteria criteria_;
    // In the order of attachment. Tests compare firmwares_[i] with records[i], which holds as long
    // as the search lists the devices in that same order.
    std::vector<std::shared_ptr<DeviceFirmware>> firmwares_;
};

TEST_F(DeviceRunsTest, DevicesOfDifferentLayoutsAndOneThatFailsMidwayRunAtOnce) {
    Attach("type1-ss0000");
    Attach("type1-ss1000");
    Attach("type1-ss0000:fault=300");  // loses its power during the download
    Attach("type1-ss0000-ds2000");
    MemoryFile out;
    auto jsonOut = MakeJsonOutput(out.Get());
    const std::vector<RunRecord> records = Run(RunKind::Upgrade, *jsonOut);

    // The records follow the order of the devices given, not the order in which the runs end: the
    // one that loses power is still at index 2.
    ASSERT_EQ(records.size(), 4u);
    for (size_t i : {0u, 1u, 3u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].status, RunStatus::Upgraded);
        EXPECT_EQ(records[i].exit, EXIT_OK);
        EXPECT_EQ(records[i].formerVersion, OLD_VERSION);
        EXPECT_EQ(records[i].version, NEW_VERSION);
        // Looks at the emulated memory itself, so a run that merely claims success does not pass.
        EXPECT_TRUE(firmwares_[i]->CheckMemory().bootable);
        EXPECT_EQ(firmwares_[i]->CheckMemory().version, demo::DEMO_SAMPLE_VERSION);
    }
    EXPECT_EQ(records[2].status, RunStatus::Failed);
    EXPECT_EQ(records[2].exit, EXIT_FAILED);
    EXPECT_EQ(records[2].step, "Step 3 of 6: Downloading data to device");
    EXPECT_EQ(firmwares_[2]->CheckMemory().version, demo::DEMO_RUNNING_VERSION);  // the old firmware still boots
    // Three successes do not hide one failure in the exit code for the whole command.
    EXPECT_EQ(CombinedExit(records), EXIT_FAILED);

    // Each device's lines carry its own address, in its own order.
    for (const json& event : ParseLines(out.Text())) {
        if (event["event"] != "log") continue;
        const std::string address = event["address"];
        const std::string line = event["line"];
        if (line.find("> BD Address: ") != std::string::npos) {
            // The address is the last 12 characters of the line, six bytes in hex without
            // separators. A line that went out under another device's tag would differ here.
            EXPECT_EQ(line.substr(line.size() - 12), address);
        }
    }
    // The runs kept their flags to themselves.
    EXPECT_EQ(WorkerBusy.load(), 0);
    EXPECT_EQ(UpgradeJustCompleted.load(), 0);
    EXPECT_EQ(GetFormerVersion(), "");
}

TEST_F(DeviceRunsTest, TheSearchAsksEveryDeviceWhenTheSystemGivesNoThread) {
    Attach("type1-ss0000");
    Attach("type1-ss1000");
    Attach("type0-ss0100");
    // The reference result, found with the default way of starting threads.
    const std::vector<FoundDevice> expected = Found();
    ASSERT_EQ(expected.size(), 3u);
    // how many threads the system gives before it refuses
    for (int given : {0, 1}) {
        SCOPED_TRACE(given);
        int asked = 0;
        const DiscoveryThreadStarter starter = [&](std::function<void()> body) {
            // The count goes up on refused calls too. With given = 1 the first call compares 0 >=
            // 1 and starts a thread, while the second compares 1 >= 1 and throws; with given = 0
            // every call throws.
            if (asked++ >= given) throw std::system_error(EAGAIN, std::generic_category(), "no thread");
            return std::thread(std::move(body));
        };
        std::vector<FoundDevice> found;
        ASSERT_TRUE(FindMatchingDevices(rig_->platform, criteria_, found, starter));
        // One request per device: the search goes on asking for threads after a refusal.
        EXPECT_EQ(asked, 3);
        ASSERT_EQ(found.size(), 3u);
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].address, expected[i].address) << i;
            // A full address shows that the device was really queried, since a device that was
            // merely listed would have none.
            EXPECT_EQ(found[i].address.size(), 12u) << i << ": not asked";
        }
    }
}

TEST_F(DeviceRunsTest, ReturningDeviceIsFoundByItsAddressOnItsNewPath) {
    Attach("type1-ss0000");
    Attach("type1-ss0000");
    const std::vector<FoundDevice> found = Found();
    ASSERT_EQ(found.size(), 2u);
    // Only the first is upgraded; the second keeps its node, so the first comes back elsewhere.
    MemoryFile out;
    auto text = MakeTextOutput(out.Get());
    RunSettings settings;
    settings.firmwarePath = hexPath_;
    // Calls RunDevices directly because Run() would select both devices.
    const auto records = RunDevices(rig_->platform, criteria_, {found[0]}, RunKind::Upgrade, settings, *text);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, RunStatus::Upgraded) << out.Text();
    EXPECT_EQ(records[0].version, NEW_VERSION);
    std::vector<FoundDevice> after = Found();
    ASSERT_EQ(after.size(), 2u);
    // The order has turned round: the upgraded device was found[0] and is now after[1]. A
    // different path with the same address proves that the run recognised it by address, as its
    // old path would have led nowhere.
    EXPECT_NE(after[1].path, found[0].path) << "the device came back on its old node: the test shows nothing";
    EXPECT_EQ(after[1].address, found[0].address);
    EXPECT_EQ(firmwares_[1]->CheckMemory().version, demo::DEMO_RUNNING_VERSION);  // the other one untouched
}

TEST_F(DeviceRunsTest, DeviceThatDoesNotComeBackIsUnconfirmed) {
    // Away for 600000 ms, ten minutes, which is longer than the run waits.
    Attach("type1-ss0000:away=600000");
    MemoryFile out;
    auto text = MakeTextOutput(out.Get());
    const auto records = Run(RunKind::Upgrade, *text);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, RunStatus::Unconfirmed);
    EXPECT_EQ(records[0].exit, EXIT_UNCONFIRMED);
    // The old version was read before the download, so the record has it, while the new one stays
    // empty because no device was there to give it.
    EXPECT_EQ(records[0].formerVersion, OLD_VERSION);
    EXPECT_EQ(records[0].version, "");
}

TEST_F(DeviceRunsTest, TheWaitForTheRebootedDeviceLastsUpToTheReconnectLimit) {
    // BlueZ's own reconnection comes 30 s after the link dropped: the default limit covers it.
    Attach("type1-ss0000:away=35000");
    MemoryFile out;
    auto text = MakeTextOutput(out.Get());
    auto records = Run(RunKind::Upgrade, *text);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, RunStatus::Upgraded) << out.Text();
    EXPECT_EQ(records[0].version, NEW_VERSION);

    // A shorter limit gives up first, and says after how long.
    SetUp();
    // With the list empty, the next device gets the first address again and index 0 refers to the
    // new rig.
    firmwares_.clear();
    Attach("type1-ss0000:away=35000");
    MemoryFile shorter;
    text = MakeTextOutput(shorter.Get());
    RunSettings settings;
    // 30 s is less than the 35 s the device stays away, so the same device that was confirmed
    // above is now given up.
    settings.reconnectTimeoutMs = 30000;
    records = Run(RunKind::Upgrade, *text, settings);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, RunStatus::Unconfirmed);
    EXPECT_NE(shorter.Text().find("The device did not come back within 30 s."), std::string::npos) << shorter.Text();
    EXPECT_FALSE(records[0].bluetooth.has_value());  // BlueZ was not asked
}

TEST_F(DeviceRunsTest, TheWholeWaitIsOnThePlatformsClock) {
    // Two devices that never come back, one wait 25 s longer than the other: 25 s more of sleeps.
    uint64_t slept[2] = {};
    const uint32_t limits[2] = {20000, 45000};
    for (int i = 0; i < 2; ++i) {
        SetUp();
        firmwares_.clear();
        Attach("type1-ss0000:away=600000");
        MemoryFile out;
        auto text = MakeTextOutput(out.Get());
        RunSettings settings;
        settings.reconnectTimeoutMs = limits[i];
        const auto records = Run(RunKind::Upgrade, *text, settings);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].status, RunStatus::Unconfirmed);
        // Adds up the sleeps the emulated platform was asked for; none of this time has to pass in
        // reality.
        for (uint32_t ms : rig_->platform.Sleeps()) slept[i] += ms;
    }
    // The difference cancels the sleeps both runs share, such as those of the download, and leaves
    // 45000 - 20000 = 25000 ms. A part of the wait measured on another clock would make the sum
    // miss this exact value.
    EXPECT_EQ(slept[1] - slept[0], 25000u);
}

TEST_F(DeviceRunsTest, SameVersionIsUnconfirmedOnlyWhenANewOneIsRequired) {
    Attach("type1-ss0000");
    MemoryFile out;
    auto text = MakeTextOutput(out.Get());
    RunSettings settings;
    // This run and the two below share one rig, without SetUp() in between, so the device already
    // holds the new version when the loop starts.
    auto records = Run(RunKind::Upgrade, *text, settings);  // to the new version
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].exit, EXIT_OK);
    // The same file again: the same version comes back.
    for (bool require : {false, true}) {
        SCOPED_TRACE(require);
        settings.requireNewVersion = require;
        records = Run(RunKind::Upgrade, *text, settings);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].formerVersion, NEW_VERSION);
        EXPECT_EQ(records[0].version, NEW_VERSION);
        // The versions are the same in both rounds, so the setting alone decides: without it the
        // run counts as upgraded, with it an unchanged version cannot prove that anything was
        // written.
        EXPECT_EQ(records[0].exit, require ? EXIT_UNCONFIRMED : EXIT_OK);
        EXPECT_EQ(records[0].status, require ? RunStatus::Unconfirmed : RunStatus::Upgraded);
    }
}

TEST_F(DeviceRunsTest, CheckLeavesEveryDeviceAsItWas) {
    Attach("type1-ss0000");
    Attach("type1-ss1000");
    Attach("type1-ss0000:battery=40");
    std::vector<std::vector<uint8_t>> before;
    // Memory contents from before the check, compared byte for byte afterwards.
    for (auto& firmware : firmwares_) before.push_back(firmware->Memory());
    MemoryFile out;
    auto jsonOut = MakeJsonOutput(out.Get());
    const auto records = Run(RunKind::Check, *jsonOut);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].status, RunStatus::Ready);
    EXPECT_EQ(records[1].status, RunStatus::Ready);
    EXPECT_EQ(records[2].status, RunStatus::Refused);
    // The status is the same as for an unsuitable file, but the low battery has an exit code of
    // its own.
    EXPECT_EQ(records[2].exit, EXIT_LOW_BATTERY);
    for (size_t i = 0; i < firmwares_.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(firmwares_[i]->Memory(), before[i]);
        // The memory alone would not show a device left in its update mode, so this is asked
        // separately.
        EXPECT_FALSE(firmwares_[i]->InFastUpdateMode());
        EXPECT_EQ(firmwares_[i]->PowerUps(), 1u);  // never rebooted
    }
}

TEST_F(DeviceRunsTest, CheckRefusesAFileForAnotherLayoutWithoutWriting) {
    Attach("type0-ss0000");  // the sample file is for NVM type 1
    const std::vector<uint8_t> before = firmwares_[0]->Memory();
    MemoryFile out;
    auto text = MakeTextOutput(out.Get());
    const auto records = Run(RunKind::Check, *text);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, RunStatus::Refused) << out.Text();
    EXPECT_EQ(records[0].exit, EXIT_REFUSED);
    EXPECT_EQ(firmwares_[0]->Memory(), before);
}

TEST_F(DeviceRunsTest, JsonRecordsParseAndCarryDeviceTextsEscaped) {
    auto firmware = Attach("type1-ss0000");
    // A quote, a backslash, a tab and a control byte: each would break a JSON string if written as
    // it is.
    firmware->SetName("Remote \"7\"\\\t\x01");
    MemoryFile out;
    auto jsonOut = MakeJsonOutput(out.Get());
    RunSettings settings;
    std::string digest, problem;
    // The digest is worked out here and handed over in the settings; the test then expects it
    // unchanged in the result record.
    ASSERT_TRUE(FileSha256(hexPath_, HEX_FILE_MAX_BYTES, digest, problem)) << problem;
    settings.firmwareSha256 = digest;
    const auto records = Run(RunKind::Upgrade, *jsonOut, settings);
    ASSERT_EQ(records.size(), 1u);

    const std::vector<json> events = ParseLines(out.Text());
    ASSERT_FALSE(events.empty());
    std::map<std::string, int> counts;
    bool sawName = false;
    for (const json& event : events) {
        ASSERT_TRUE(event.is_object());
        // at() throws when a key is missing, so an event without its type, address or device path
        // fails the test.
        counts[event.at("event").get<std::string>()]++;
        EXPECT_EQ(event.at("address"), "001A7DDA7113");
        EXPECT_EQ(event.at("device"), records[0].path);
        // The comparison is with the parsed text, in which the escapes are undone, so the name
        // must come back exactly as it was set.
        if (event["event"] == "log" &&
            event["line"].get<std::string>().find("> Product Name: Remote \"7\"\\\t\x01") != std::string::npos)
            sawName = true;
        if (event["event"] == "progress") {
            EXPECT_LE(event.at("percent").get<int>(), 100);
            // Position and range are checked against each other because a reader may work out its
            // own share from them.
            EXPECT_LE(event.at("position").get<int>(), event.at("range").get<int>());
        }
    }
    EXPECT_TRUE(sawName);
    EXPECT_GT(counts["log"], 10);
    EXPECT_GT(counts["progress"], 10);
    EXPECT_GT(counts["status"], 5);
    ASSERT_EQ(counts["result"], 1);
    // Exactly one result was counted above, and it has to be the last event: a reader can stop
    // there.
    const json& result = events.back();
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["status"], "upgraded");
    EXPECT_EQ(result["exit"], 0);
    EXPECT_EQ(result["former_version"], OLD_VERSION);
    EXPECT_EQ(result["version"], NEW_VERSION);
    EXPECT_TRUE(result["seconds"].is_number());
    EXPECT_TRUE(result["step"].is_string());
    EXPECT_EQ(result["firmware_sha256"], digest);
}

TEST_F(DeviceRunsTest, LogFileGetsEveryLineWithDateTimeAndAddressAlsoOnFailure) {
    Attach("type1-ss0000");
    Attach("type1-ss0000:fault=300");
    const std::string path = dir_.File("station.log");
    // Each round opens the same path with a new output, which is destroyed at the end of the
    // round. The second round therefore shows whether opening a log keeps what is in it.
    for (int round = 0; round < 2; ++round) {
        std::string error;
        auto log = MakeLogFileOutput(path, error);
        ASSERT_TRUE(log) << error;
        Run(RunKind::Upgrade, *log);
    }
    std::ifstream in(path);
    std::string line;
    // Date, time, one of the two addresses, then a text that is not empty, with two spaces between
    // the columns. The group holds the address, by which the results are counted below.
    const std::regex shape(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  (001A7DDA711[34])  .+$)");
    std::map<std::string, int> results;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
        if (line.find("== result ") != std::string::npos) results[match[1]]++;
    }
    EXPECT_GT(lines, 40);
    EXPECT_EQ(results["001A7DDA7113"], 2);  // appended, not replaced
    EXPECT_EQ(results["001A7DDA7114"], 1);  // its power cut keeps it away from the second round
    std::string error;
    // A folder that does not exist gives no output object, and the error names the path.
    EXPECT_FALSE(MakeLogFileOutput(dir_.File("no/such/folder.log"), error));
    EXPECT_NE(error.find("no/such/folder.log"), std::string::npos);
}

// Keeps each device's step as its run reports it; onStep runs as a step is shown.
class StepWatch : public RunOutput {
public:
    // Set before the run starts. It is called in the thread of the device whose step is shown, so
    // with several devices it may run in several threads at once.
    std::function<void(const std::string& address, const std::string& step)> onStep;
    // Gives an empty text for a device that has not shown a step yet, since operator[] makes the
    // entry.
    std::string Step(const std::string& address) {
        std::lock_guard<std::mutex> guard(lock_);
        return steps_[address];
    }
    void Log(const DeviceTag&, const std::string&) override {}
    void Status(const DeviceTag& device, const std::string& text) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            steps_[device.address] = text;
        }
        // Called after the guard's block has ended: a callback that asks Step() would otherwise
        // lock the same mutex twice in one thread, which std::mutex does not allow.
        if (onStep) onStep(device.address, text);
    }
    void Progress(const DeviceTag&, uint32_t, uint32_t) override {}
    void Result(const RunRecord&) override {}
    void Summary(const std::vector<RunRecord>&) override {}

private:
    // Guards steps_, which the threads of all runs write to.
    std::mutex lock_;
    std::map<std::string, std::string> steps_;
};

// SIGTERM raised by the first device's thread as the connection step starts, and at its first request in
// each later step of the upgrade, while a second device runs its own upgrade. Before the commit every run
// ends "interrupted" (128 + 15) with the device on its old firmware and out of its fast update mode; from
// the commit on the first device's run is finished and it boots the new firmware. Whatever the second
// device was doing, it ends one way or the other.
TEST_F(DeviceRunsTest, SignalAtEachStepOfTheUpgradeStopsEveryRunSafely) {
    struct Case {
        const char* step;
        // Whether the first device's run must be carried to its end in spite of the signal. It
        // turns true at step 5, where the update is committed.
        bool finished;
    } cases[] = {
        {"Step 1 of 6: Connecting to device", false},
        {"Step 2 of 6: Getting device information", false},
        {"Step 3 of 6: Downloading data to device", false},
        {"Step 4 of 6: Verifying data...", false},
        {"Step 5 of 6: Updating data", true},
        {"Step 6 of 6: Rebooting Device...", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        SetUp();
        firmwares_.clear();
        auto first = Attach("type1-ss0000");
        auto second = Attach("type1-ss1000");
        StepWatch steps;
        // Needs no lock, because both hooks reach raiseIn for the first device alone. It also
        // keeps the signal to one per case.
        bool raised = false;
        // In the first device's thread, as a terminal's Ctrl-C may arrive.
        auto raiseIn = [&](const std::string& step) {
            if (raised || step != c.step) return;
            raised = true;
            RequestStop(SIGTERM);
        };
        steps.onStep = [&](const std::string& address, const std::string& step) {
            // The two step pointers are equal in the first case alone, so there the signal comes
            // as the step is shown. In the other cases it waits for a request, by which time the
            // device is in the middle of that step.
            if (address == "001A7DDA7113" && c.step == cases[0].step) raiseIn(step);  // no request in this step
        };
        // The observer runs on each request to the first device and looks up the step that device
        // showed last.
        first->SetRequestObserver([&](const DeviceRequest&) { raiseIn(steps.Step("001A7DDA7113")); });
        int received = 0;
        const std::vector<RunRecord> records = RunUnderStopSignals(RunKind::Upgrade, steps, received);
        // Without this, a step that sends no request would pass with no signal ever raised.
        ASSERT_TRUE(raised);
        EXPECT_EQ(received, SIGTERM);
        ASSERT_EQ(records.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            const BootInfo boot = firmwares_[i]->CheckMemory();
            EXPECT_FALSE(firmwares_[i]->InFastUpdateMode());
            EXPECT_TRUE(boot.bootable);
            const bool interrupted = records[i].status == RunStatus::Interrupted;
            // Just the first device has a fixed outcome. The second may be before or after its
            // commit when the signal comes, so for it the checks below follow from the status it
            // reports.
            if (i == 0) {
                EXPECT_EQ(interrupted, !c.finished) << StatusName(records[i].status);
            }
            if (interrupted) {
                // The shell's convention for a process ended by a signal, here 128 + 15 = 143.
                EXPECT_EQ(records[i].exit, 128 + SIGTERM);
                EXPECT_EQ(boot.version, demo::DEMO_RUNNING_VERSION);
            } else {
                // Unconfirmed belongs here as well: the new firmware is in the device, and what is
                // missing is proof of it from the returned device.
                EXPECT_TRUE(records[i].status == RunStatus::Upgraded || records[i].status == RunStatus::Unconfirmed)
                    << StatusName(records[i].status);
                EXPECT_EQ(boot.version, demo::DEMO_SAMPLE_VERSION);
            }
        }
    }
}

// A check puts the device in its fast update mode to read it: a signal that comes then ends the run
// "interrupted" with the leave request sent and nothing written.
TEST_F(DeviceRunsTest, SignalDuringACheckLeavesTheDeviceOutOfItsUpdateMode) {
    auto firmware = Attach("type1-ss0000");
    const std::vector<uint8_t> before = firmware->Memory();
    bool raised = false;
    firmware->SetRequestObserver([&](const DeviceRequest&) {
        // Waits for the first request that finds the device in its fast update mode. A signal at
        // an earlier request would end the run before there was a mode to leave, and the test
        // would show nothing.
        if (raised || !firmware->InFastUpdateMode()) return;
        raised = true;
        RequestStop(SIGTERM);
    });
    StepWatch steps;
    int received = 0;
    const std::vector<RunRecord> records = RunUnderStopSignals(RunKind::Check, steps, received);
    // Makes sure that the check did enter the mode and that the signal came during it.
    ASSERT_TRUE(raised);
    EXPECT_EQ(received, SIGTERM);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, RunStatus::Interrupted) << StatusName(records[0].status);
    EXPECT_EQ(records[0].exit, 128 + SIGTERM);
    EXPECT_FALSE(firmware->InFastUpdateMode());
    EXPECT_EQ(firmware->Memory(), before);
}

TEST_F(DeviceRunsTest, LogFileNamesTheFirmwareFileAndItsDigestWithoutADevice) {
    const std::string path = dir_.File("firmware.log");
    const std::string digest(64, 'a');
    {
        // The output lives in this block, so it is closed and its lines are in the file before
        // they are read back.
        std::string error;
        auto log = MakeLogFileOutput(path, error);
        ASSERT_TRUE(log) << error;
        log->Firmware("/srv/fw/new.hex", digest);
        // An empty digest stands for a file that could not be read, and is logged as a dash.
        log->Firmware("unreadable.hex", "");
    }
    std::ifstream in(path);
    std::string first, second;
    ASSERT_TRUE(std::getline(in, first));
    ASSERT_TRUE(std::getline(in, second));
    // These lines belong to no device: a dash takes the place of the address, padded so that the
    // text starts in the same column as in the device lines.
    const std::regex shape(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  -             == firmware (.+)$)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(first, match, shape)) << first;
    EXPECT_EQ(match[1], "/srv/fw/new.hex sha256 " + digest);
    ASSERT_TRUE(std::regex_match(second, match, shape)) << second;
    EXPECT_EQ(match[1], "unreadable.hex sha256 -");
}

TEST_F(DeviceRunsTest, LogFileGetsNoControlBytesFromADevice) {
    const std::string path = dir_.File("hostile.log");
    std::string error;
    auto log = MakeLogFileOutput(path, error);
    ASSERT_TRUE(log) << error;
    // Escape sequences, a bell, a carriage return, DEL and a C1 control in its two-byte UTF-8
    // form.
    log->Log(DeviceTag{"/dev/hidraw9", "001A7DDA7113"}, "Name: Kbd\x1b]0;owned\x07\x1b[2J\r\x7f\xc2\x9b");
    log.reset();
    std::ifstream in(path);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    // One question mark per control character, not per byte: the last three stand for the carriage
    // return, DEL and the two bytes C2 9B together. The printable rest of each escape sequence
    // stays, harmless without its first character.
    EXPECT_NE(line.find("Name: Kbd?]0;owned??[2J???"), std::string::npos) << line;
    // The bytes are taken as unsigned because a signed char from 0x80 up would be negative and
    // count as less than 0x20.
    for (unsigned char c : line) EXPECT_FALSE(c < 0x20 || c == 0x7F) << line;
}

// Twins: two devices that answer with one address. Whichever comes back after the reboot could be either,
// so a run ends unconfirmed, saying why, and never takes the twin's old version for its own.
TEST_F(DeviceRunsTest, TwinsAreNeverConfirmedByAddress) {
    // The address Attach() gives the first device, here set by hand for a second one with another
    // layout.
    const std::string twin = "type1-ss1000:address=001A7DDA7113";
    struct Case {
        const char* name;
        // Indices that hold for both the found devices and firmwares_.
        std::vector<size_t> selected;
        bool twinAfterSearch;  // the twin arrives after the devices were found
    } cases[] = {
        {"one selected by path", {0}, false},
        {"the other selected by path", {1}, false},
        {"both selected", {0, 1}, false},
        {"a twin arrives during the run", {0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        firmwares_.clear();
        Attach("type1-ss0000");
        if (!c.twinAfterSearch) Attach(twin);
        const std::vector<FoundDevice> found = Found();
        // Attached after the search, so the list given to the run knows nothing of the twin and
        // the run has to notice it by itself.
        if (c.twinAfterSearch) Attach(twin);
        ASSERT_EQ(found.size(), c.twinAfterSearch ? 1u : 2u);
        for (const FoundDevice& device : found) {
            EXPECT_EQ(device.address, "001A7DDA7113");
            // The search marks both devices when they are present together; a single one is not
            // marked.
            EXPECT_EQ(device.twin, !c.twinAfterSearch);
        }
        std::vector<FoundDevice> selected;
        for (size_t i : c.selected) selected.push_back(found[i]);
        MemoryFile out;
        auto jsonOut = MakeJsonOutput(out.Get());
        RunSettings settings;
        settings.firmwarePath = hexPath_;
        // Run() would search again and take every device, so the chosen ones are passed directly.
        const auto records = RunDevices(rig_->platform, criteria_, selected, RunKind::Upgrade, settings, *jsonOut);

        ASSERT_EQ(records.size(), selected.size());
        for (const RunRecord& record : records) {
            EXPECT_EQ(record.status, RunStatus::Unconfirmed) << StatusName(record.status);
            EXPECT_EQ(record.exit, EXIT_UNCONFIRMED);
            // Left empty even though a device with the right address answers, since the version
            // read could be the twin's.
            EXPECT_EQ(record.version, "");
            EXPECT_EQ(record.step, "Not confirmed: more than one device answers with the address 001A7DDA7113");
        }
        // Written all the same: each selected device boots the new firmware, the other its old one.
        for (size_t i = 0; i < firmwares_.size(); ++i) {
            const bool chosen = std::find(c.selected.begin(), c.selected.end(), i) != c.selected.end();
            EXPECT_EQ(firmwares_[i]->CheckMemory().version,
                      chosen ? demo::DEMO_SAMPLE_VERSION : demo::DEMO_RUNNING_VERSION)
                << i;
        }
        // The reason: a log line of each run and its result record.
        size_t lines = 0, results = 0;
        for (const json& event : ParseLines(out.Text())) {
            if (event["event"] == "log" && event["line"].get<std::string>().find(
                                               "More than one device answers with this address") != std::string::npos)
                ++lines;
            if (event["event"] == "result") {
                ++results;
                EXPECT_EQ(event["status"], "unconfirmed");
                EXPECT_EQ(event["step"], records[0].step);
            }
        }
        // One line and one result for each selected device: with both selected, each run explains
        // itself, and a twin that was not selected adds nothing.
        EXPECT_EQ(lines, selected.size());
        EXPECT_EQ(results, selected.size());
    }
}

// A device whose name and build carry a line feed, escape sequences, C1 controls and U+2028: a pipe or
// file gets no line the device wrote and no control, and every JSON event is one line that reads back
// to the device's very text.
TEST_F(DeviceRunsTest, DeviceTextsForgeNoLineInTextOrJsonOutput) {
    // The literal is split after \x9B because a hex escape takes in every hex digit that follows,
    // and the 1 would become part of it.
    const std::string name =
        "R\nFORGED Update Completed!\x1B[2J\xC2\x9B"
        "1m\xE2\x80\xA8x";
    const std::string build = "B\x1B\n\xC2\x85\xE2\x80\xA9";
    auto firmware = Attach(
        "type1-ss0000:name=R%0AFORGED Update Completed!%1B[2J%C2%9B1m%E2%80%A8x"
        ":build=B%1B%0A%C2%85%E2%80%A9");
    // The entry gives the same bytes in percent form. This shows that they reached the device, as
    // otherwise the checks below could pass on a harmless name.
    ASSERT_EQ(firmware->Identity().name, name);
    // Both rounds use the same device, which a check leaves unchanged.
    for (bool asJson : {false, true}) {
        SCOPED_TRACE(asJson ? "json" : "text");
        MemoryFile out;
        auto output = asJson ? MakeJsonOutput(out.Get()) : MakeTextOutput(out.Get());
        const auto records = Run(RunKind::Check, *output);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].status, RunStatus::Ready);
        // Adds the closing summary to the captured output, so that it goes through the same checks
        // as the lines of the run.
        output->Summary(records);
        const std::string text = out.Text();
        // The line feed is not in this list, as the output ends its own lines with it; a line feed
        // from the device is caught by the look at each line below.
        for (const char* raw : {"\x1B", "\xC2\x9B", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9", "\r"})
            EXPECT_EQ(text.find(raw), std::string::npos) << text;

        size_t from = 0;
        bool sawName = false, sawBuild = false;
        while (from < text.size()) {
            const size_t end = text.find('\n', from);
            const std::string line = text.substr(from, end - from);
            from = end + 1;
            // A line feed passed on from the name would put FORGED at the start of a line.
            EXPECT_NE(line.find("FORGED"), 0u) << line;
            if (asJson) {
                const json event = json::parse(line);
                if (event["event"] != "log") continue;
                const std::string logged = event["line"];
                // Parsing gives back the control characters themselves, so the name is compared in
                // its original form, unlike in the text output.
                sawName = sawName || logged.find("> Product Name: " + name) != std::string::npos;
                sawBuild = sawBuild || logged.find("> Version: 102 " + build) != std::string::npos;
            } else {
                // A line of the run, or of the table at the end.
                const bool own = line.empty() || line.rfind("001A7DDA7113  ", 0) == 0 || line.rfind("address ", 0) == 0;
                EXPECT_TRUE(own) << line;
                // The line feed, the escape character, C2 9B and U+2028 have each become one
                // question mark.
                sawName =
                    sawName || line.find("> Product Name: R?FORGED Update Completed!?[2J?1m?x") != std::string::npos;
                // Four marks for four characters: escape, line feed, C2 85 and U+2029.
                sawBuild = sawBuild || line.find("> Version: 102 B????") != std::string::npos;
            }
        }
        EXPECT_TRUE(sawName) << text;
        EXPECT_TRUE(sawBuild) << text;
    }
}

}  // namespace
}  // namespace kestrove::cli

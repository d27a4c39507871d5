// SPDX-License-Identifier: MIT
// Arrival and removal broadcasts: the path test, the list on removal, deferral while a worker runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/device_presets.h"
#include "emulator/emulated_platform.h"
#include "handlers/device_change.h"
#include "hid/hid_device.h"
#include "os/waitable_event.h"
#include "shell/process_state.h"
#include "tests/support/recording_window.h"

namespace kestrove {
namespace {

// Feeds arrival and removal broadcasts to the handlers and checks three things after each: the
// device record, the messages posted to the window, and the platform's log of opens. Most tests
// attach an emulated device, build a broadcast from its path and call HandleDeviceChange directly.
// The worker tests go through OnDeviceChange, which first looks at the process-wide busy state.
// The record belongs to the recording window, and both use the fixture's platform, so a path taken
// from an attached device can be opened again by FindDevice.
constexpr uint16_t VID = 0x0A5C;
constexpr uint16_t PID = 0x4502;
constexpr size_t KEYBOARD = 0;
constexpr size_t COMMAND = 1;

// Arrival and Removal both fix the record type to the device interface, so a test for another type
// or event has to build its DeviceBroadcast by hand.
DeviceBroadcast Arrival(const std::string& path) { return {DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, path}; }
DeviceBroadcast Removal(const std::string& path) {
    return {DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, path};
}

// The timeout of 0 makes this a poll: it reports whether a broadcast is waiting now and doesn't
// hold up the test when none is.
bool Readable(int waitable) { return WaitForWaitable(waitable, 0); }

class DeviceChangeTest : public ::testing::Test {
protected:
    // The busy claim and DeviceChangePending live outside the fixture. A claim left over from an
    // earlier test would make OnDeviceChange defer broadcasts that this test expects to be
    // handled.
    void SetUp() override { ResetProcessState(); }
    void TearDown() override { ResetProcessState(); }

    // The ids are the record's defaults, so no test has to set them first. The responder is null
    // because nothing here exchanges reports.
    EmulatedPlatform::DeviceId AttachGood() {
        return platform.Attach(MakeCommandDevice(VID, PID, 0x0001, 0x0003, nullptr));
    }
    std::string CommandPath(EmulatedPlatform::DeviceId id) { return platform.Path(id, COMMAND); }

    // The record's visible state, to show that something changed nothing.
    struct Snapshot {
        uint8_t connected;
        int32_t count;
        std::vector<std::string> slots;
        // Shared pointers compare by address. Holding the owner here also keeps it alive, so a
        // replacement can't be created at the same address and pass for the old one.
        std::shared_ptr<HidHandleOwner> handle;
        // All slots are compared, including those beyond the count, so a change to a stale slot
        // shows up as well.
        bool operator==(const Snapshot& o) const {
            return connected == o.connected && count == o.count && slots == o.slots && handle == o.handle;
        }
    };
    // The fields are read one after another, not in one step, so a snapshot is only consistent
    // while no other thread works on the record.
    Snapshot Take() {
        return {device.m_bConnected.load(), device.m_nDeviceCount.load(),
                std::vector<std::string>(std::begin(device.m_DevicePath), std::end(device.m_DevicePath)),
                device.WorkingHandle()};
    }

    // The declaration order matters: the window is built on the platform, and the device reference
    // is bound to the window's record, so each member needs the one before it.
    EmulatedPlatform platform;
    RecordingWindow window{platform};
    CHidDevice& device = window.Device();
};

// No search runs beforehand, so the list entry, the connected flag and the working handle all come
// from the broadcast alone. An arrival posts 1, a removal posts 0.
TEST_F(DeviceChangeTest, ArrivalOfTheCommandCollectionListsItAndPostsOne) {
    auto id = AttachGood();
    HandleDeviceChange(device, window, Arrival(CommandPath(id)));
    EXPECT_EQ(window.Posted(), std::vector<uint32_t>{1});
    EXPECT_EQ(device.m_bConnected, 1);
    EXPECT_EQ(device.m_nDeviceCount, 1);
    EXPECT_EQ(device.m_DevicePath[0], CommandPath(id));
    ASSERT_NE(device.WorkingHandle(), nullptr);
    EXPECT_TRUE(device.WorkingHandle()->Valid());
}

// The keyboard path carries the same ids as the command path, so it passes the path test.
// FindDevice then probes it and turns it down by its usage, which leaves one logged probe and no
// open handle.
TEST_F(DeviceChangeTest, ArrivalOfAnotherCollectionOfTheDeviceIsRefusedSilently) {
    auto id = AttachGood();
    Snapshot before = Take();
    HandleDeviceChange(device, window, Arrival(platform.Path(id, KEYBOARD)));
    EXPECT_TRUE(window.Posted().empty());
    EXPECT_TRUE(window.Calls().empty());
    EXPECT_EQ(Take(), before);
    EXPECT_EQ(platform.ProbeOpens().size(), 1u);  // FindDevice looked at it
    EXPECT_EQ(platform.OpenHandleCount(), 0u);
}

// The search has already listed the path, so both arrivals hit the duplicate test in FindDevice.
// That still counts as success, hence two posts of 1 with the count staying at 1.
TEST_F(DeviceChangeTest, ArrivalOfAnAlreadyListedPathPostsAgainWithoutRaisingTheCount) {
    auto id = AttachGood();
    ASSERT_TRUE(FindDevice(device, ""));
    HandleDeviceChange(device, window, Arrival(CommandPath(id)));
    HandleDeviceChange(device, window, Arrival(CommandPath(id)));
    EXPECT_EQ(window.Posted(), (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(device.m_nDeviceCount, 1);
    EXPECT_TRUE(device.m_DevicePath[1].empty());
}

// The path test: "HID" and the ids as lower-case "%04x", case-sensitive, none at the very start.
// Only a name that passes reaches FindDevice (and so the platform's probe open).
TEST_F(DeviceChangeTest, ArrivalPathTest) {
    struct Case {
        const char* name;
        bool passes;
    };
    // The three texts are searched for independently and in no fixed order. In "x4502HID0a5c" the
    // product id is found at 1, "HID" at 5 and the vendor id at 8; all are above 0, so it passes.
    const Case cases[] = {
        {"/dev/hidraw0#HID#vid_0a5c&pid_4502&col02", true},
        {"/dev/hidraw0#HID#vid_0a5c&pid_4502", true},
        {"x4502HID0a5c", true},
        {"/dev/hidraw0#hid#vid_0a5c&pid_4502&col02", false},  // "HID" is case-sensitive
        {"/dev/hidraw0#HID#vid_0A5C&pid_4502&col02", false},  // ids are searched in lower case
        {"/dev/hidraw0#HID#VID_0A5C&PID_4502&COL02", false},
        {"/dev/hidraw0#HID#vid_0a5c&pid_4503&col02", false},  // other product
        {"/dev/hidraw0#HID#vid_0a5d&pid_4502&col02", false},  // other vendor
        {"/dev/hidraw0#HID#vid_a5c&pid_4502&col02", false},   // leading zero missing
        {"HID#vid_0a5c&pid_4502", false},                     // "HID" at the very start
        {"0a5c#HID#4502", false},                             // vendor id at the very start
        {"4502#HID#0a5c", false},                             // product id at the very start
        {"/HID", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The probe log accumulates, so without clearing it the second passing name would show 2
        // probes instead of 1.
        platform.ClearRecords();
        HandleDeviceChange(device, window, Arrival(c.name));
        EXPECT_EQ(platform.ProbeOpens().size(), c.passes ? 1u : 0u);
        EXPECT_TRUE(window.Posted().empty());  // no such interface: FindDevice says no
    }
}

TEST_F(DeviceChangeTest, UpperCaseIdsInTheBroadcastAreIgnoredEvenForAPresentDevice) {
    auto id = AttachGood();
    std::string path = CommandPath(id);
    std::string upper = path;
    upper.replace(upper.find("0a5c"), 4, "0A5C");
    {
        // A separate record takes this search, so the window's record stays unlisted for the
        // checks below. Leaving the scope destroys it and closes its working handle.
        CHidDevice other(platform);
        EXPECT_TRUE(FindDevice(other, upper));  // the interface itself opens under either spelling
    }
    // Drops the probe that the search above has logged, as the check below expects an empty log.
    platform.ClearRecords();

    HandleDeviceChange(device, window, Arrival(upper));
    EXPECT_TRUE(window.Posted().empty());
    EXPECT_TRUE(platform.ProbeOpens().empty());
    EXPECT_EQ(device.m_nDeviceCount, 0);
    EXPECT_EQ(device.m_bConnected, 0);
}

TEST_F(DeviceChangeTest, IdTextsHaveFourLowerCaseDigitsWithLeadingZeros) {
    // The handler takes the ids from the record, not from constants: 0x00AB is searched for as
    // "00ab" and 0x0C0D as "0c0d".
    device.m_VendorID = 0x00AB;
    device.m_ProductID = 0x0C0D;
    auto id = platform.Attach(MakeCommandDevice(0x00AB, 0x0C0D, 0x0001, 0x0003, nullptr));
    std::string path = platform.Path(id, COMMAND);
    // Both systems' paths carry the ids as four lower-case digits ("vid_00ab&pid_0c0d", "_VID&000200ab_PID&0c0d").
    ASSERT_NE(path.find("00ab"), std::string::npos) << path;
    ASSERT_NE(path.find("0c0d"), std::string::npos) << path;
    HandleDeviceChange(device, window, Arrival(path));
    EXPECT_EQ(window.Posted(), std::vector<uint32_t>{1});

    platform.ClearRecords();
    // "ab" and "c0d" lack the leading zeros, so neither four-digit text is found and no probe is
    // made.
    HandleDeviceChange(device, window, Arrival("/dev/hidraw9#HID#vid_ab&pid_c0d"));
    EXPECT_TRUE(platform.ProbeOpens().empty());
}

TEST_F(DeviceChangeTest, ArrivalOfADeviceWithOtherIdsDoesNothing) {
    struct Case {
        uint16_t vid, pid;
    };
    // Wrong vendor only, wrong product only, then both: one matching id is not enough.
    for (Case c : {Case{0x046D, PID}, Case{VID, 0xC52B}, Case{0x046D, 0xC52B}}) {
        // Packs both ids into one number for the trace: 0x046D and 0x4502 give 1133 * 65536 +
        // 17666 = 74269954.
        SCOPED_TRACE(c.vid * 65536 + c.pid);
        auto id = platform.Attach(MakeCommandDevice(c.vid, c.pid, 0x0001, 0x0003, nullptr));
        platform.ClearRecords();
        Snapshot before = Take();
        HandleDeviceChange(device, window, Arrival(CommandPath(id)));
        HandleDeviceChange(device, window, Removal(CommandPath(id)));
        EXPECT_TRUE(window.Calls().empty());
        EXPECT_EQ(Take(), before);
        EXPECT_TRUE(platform.ProbeOpens().empty());
    }
}

TEST_F(DeviceChangeTest, OtherRecordTypesAndEventTypesDoNothing) {
    auto id = AttachGood();
    ASSERT_TRUE(FindDevice(device, ""));
    std::string path = CommandPath(id);
    Snapshot before = Take();
    // The search above logged its own probes, which would fail the check for an empty log at the
    // end.
    platform.ClearRecords();
    // The path is that of a listed, present device, so only the record type or the event can be
    // the reason for ignoring these.
    const DeviceBroadcast broadcasts[] = {
        {DBT_DEVICEARRIVAL, 2, path},         // a volume, say
        {DBT_DEVICEREMOVECOMPLETE, 0, path},  // an OEM record
        {0x8001, DBT_DEVTYP_DEVICEINTERFACE, path},
        {0x0007, DBT_DEVTYP_DEVICEINTERFACE, path},
    };
    for (const auto& b : broadcasts) HandleDeviceChange(device, window, b);
    EXPECT_TRUE(window.Calls().empty());
    EXPECT_EQ(Take(), before);
    EXPECT_TRUE(platform.ProbeOpens().empty());
}

TEST_F(DeviceChangeTest, RemovalWhileNotConnectedDoesNothing) {
    auto id = AttachGood();
    ASSERT_TRUE(FindDevice(device, ""));
    // The path stays listed and only the flag is cleared, so the flag alone decides that the
    // removal is ignored.
    device.m_bConnected = 0;
    Snapshot before = Take();
    HandleDeviceChange(device, window, Removal(CommandPath(id)));
    EXPECT_TRUE(window.Calls().empty());
    EXPECT_EQ(Take(), before);
    EXPECT_EQ(device.m_DevicePath[0], CommandPath(id));
}

TEST_F(DeviceChangeTest, RemovalOfTheOnlyDeviceDisconnectsButKeepsTheHandle) {
    auto id = AttachGood();
    std::string path = CommandPath(id);
    ASSERT_TRUE(FindDevice(device, ""));
    auto handle = device.WorkingHandle();
    platform.Detach(id);
    HandleDeviceChange(device, window, Removal(path));
    EXPECT_EQ(window.Posted(), std::vector<uint32_t>{0});
    EXPECT_EQ(device.m_nDeviceCount, 0);
    EXPECT_EQ(device.m_bConnected, 0);
    EXPECT_TRUE(device.m_DevicePath[0].empty());
    // The local copy keeps the owner alive too, so the open count below would be 1 even if the
    // record had let go of it. This comparison shows that the record still holds it.
    EXPECT_EQ(device.WorkingHandle(), handle);
    EXPECT_EQ(platform.OpenReadWriteHandleCount(), 1u);
}

TEST_F(DeviceChangeTest, RemovalOfOneOfTwoDevices) {
    auto a = AttachGood();
    auto b = AttachGood();
    ASSERT_TRUE(FindDevice(device, ""));
    std::string pathA = CommandPath(a), pathB = CommandPath(b);
    platform.Detach(a);
    HandleDeviceChange(device, window, Removal(pathA));
    EXPECT_EQ(window.Posted(), std::vector<uint32_t>{0});
    EXPECT_EQ(device.m_nDeviceCount, 1);
    EXPECT_EQ(device.m_bConnected, 1);
    // Slots are emptied in place and not moved up: the count drops from 2 to 1, yet the remaining
    // path stays in slot 1.
    EXPECT_TRUE(device.m_DevicePath[0].empty());
    EXPECT_EQ(device.m_DevicePath[1], pathB);
}

TEST_F(DeviceChangeTest, RemovalEmptiesEveryMatchingSlotAndNeverCountsBelowZero) {
    struct Case {
        const char* name;
        int32_t count;
        int32_t countAfter;
        uint8_t connectedAfter;
    };
    // Every row uses the same slots, with matches in 0 and 3 and another path in 1; only the
    // starting count differs. Each match takes one off, with 0 as the floor: 3 ends at 1, while 1
    // goes to 0 and stays there.
    const Case cases[] = {
        {"two listed, both the same path", 2, 0, 0},
        {"three listed, two the same path", 3, 1, 1},
        {"one listed, a stale duplicate beyond it", 1, 0, 0},
        {"count already 0", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatedPlatform local;
        RecordingWindow w(local);
        CHidDevice& record = w.Device();
        const std::string path = "/dev/hidraw4#HID#vid_0a5c&pid_4502&col02";
        record.m_bConnected = 1;
        // The record is filled by hand and no device is attached, so removal works from the list
        // alone and needs no interface to open.
        record.m_nDeviceCount = c.count;
        record.m_DevicePath[0] = path;
        record.m_DevicePath[1] = "/dev/hidraw5#HID#vid_0a5c&pid_4502&col02";
        record.m_DevicePath[3] = "/DEV/HIDRAW4#HID#vid_0a5c&pid_4502&COL02";  // same, other letter case

        HandleDeviceChange(record, w, Removal(path));
        // One message goes out per emptied slot, even when the count was already 0.
        EXPECT_EQ(w.Posted(), (std::vector<uint32_t>{0, 0}));
        EXPECT_EQ(record.m_nDeviceCount, c.countAfter);
        EXPECT_EQ(record.m_bConnected, c.connectedAfter);
        EXPECT_TRUE(record.m_DevicePath[0].empty());
        EXPECT_TRUE(record.m_DevicePath[3].empty());
        EXPECT_EQ(record.m_DevicePath[1], "/dev/hidraw5#HID#vid_0a5c&pid_4502&col02");
    }
}

TEST_F(DeviceChangeTest, RemovalOfAnUnlistedPathChangesNothing) {
    auto a = AttachGood();
    auto b = AttachGood();
    // Path mode lists only A, although B is attached as well. Both removals below carry the right
    // ids but match no slot.
    ASSERT_TRUE(FindDevice(device, CommandPath(a)));
    Snapshot before = Take();
    HandleDeviceChange(device, window, Removal(CommandPath(b)));
    HandleDeviceChange(device, window, Removal(platform.Path(a, KEYBOARD)));
    EXPECT_TRUE(window.Calls().empty());
    EXPECT_EQ(Take(), before);
}

TEST_F(DeviceChangeTest, AnyBroadcastWhileAWorkerRunsOnlySetsThePendingFlag) {
    auto id = AttachGood();
    ASSERT_TRUE(FindDevice(device, ""));
    auto other = AttachGood();
    // The first two would change the record if handled and the last two would be ignored. All four
    // must set the flag, so the busy check comes before any look at the event or type.
    const DeviceBroadcast broadcasts[] = {
        Arrival(CommandPath(other)),
        Removal(CommandPath(id)),
        {DBT_DEVICEARRIVAL, 2, "volume"},
        {0x0007, 0, ""},
    };
    for (const auto& b : broadcasts) {
        SCOPED_TRACE(b.path);
        // Releases the claim of the previous round, so that the next claim can succeed, and clears
        // the pending flag that round has set.
        ResetProcessState();
        ASSERT_TRUE(ClaimWorkerBusy());
        Snapshot before = Take();
        platform.ClearRecords();
        EXPECT_EQ(OnDeviceChange(window, b), 0);
        EXPECT_EQ(DeviceChangePending, 1);
        EXPECT_EQ(Take(), before);
        EXPECT_TRUE(window.Calls().empty());
        EXPECT_TRUE(platform.ProbeOpens().empty());
    }
}

TEST_F(DeviceChangeTest, WithoutAWorkerTheBroadcastIsHandledAndNothingIsPending) {
    auto id = AttachGood();
    EXPECT_EQ(OnDeviceChange(window, Arrival(CommandPath(id))), 0);
    EXPECT_EQ(DeviceChangePending, 0);
    EXPECT_EQ(window.Posted(), std::vector<uint32_t>{1});
    // An event without meaning for the handler is dropped on the spot; only a running worker makes
    // a broadcast pending.
    EXPECT_EQ(OnDeviceChange(window, {0x0007, 0, ""}), 0);
    EXPECT_EQ(DeviceChangePending, 0);
}

// Registration through the window, then attach and detach as the window thread sees them.
TEST_F(DeviceChangeTest, RegisteredWindowFollowsAttachAndDetach) {
    RegisterHidNotification(window);
    ASSERT_GE(window.broadcastFd, 0);
    EXPECT_EQ(window.Calls(), std::vector<std::string>{"watch"});
    window.ClearCalls();
    EXPECT_FALSE(Readable(window.broadcastFd));

    auto id = AttachGood();
    ASSERT_TRUE(Readable(window.broadcastFd));
    // Taking the broadcasts empties the queue, which is why the descriptor is no longer readable
    // afterwards.
    for (const auto& b : platform.TakeBroadcasts()) OnDeviceChange(window, b);
    EXPECT_FALSE(Readable(window.broadcastFd));
    EXPECT_EQ(window.Posted(), std::vector<uint32_t>{1});  // the keyboard collection is refused
    EXPECT_EQ(device.m_nDeviceCount, 1);

    platform.Detach(id);
    ASSERT_TRUE(Readable(window.broadcastFd));
    for (const auto& b : platform.TakeBroadcasts()) OnDeviceChange(window, b);
    // The posts accumulate over the test: 1 from the arrival, then 0 from the removal. The
    // keyboard path was never listed, so its removal adds nothing.
    EXPECT_EQ(window.Posted(), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(device.m_nDeviceCount, 0);
    EXPECT_EQ(device.m_bConnected, 0);
}

}  // namespace
}  // namespace kestrove

// SPDX-License-Identifier: MIT
// The emulated HID platform itself: interfaces and paths, broadcasts, faults, reads, reboots, the clock.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "emulator/device_presets.h"
#include "emulator/emulated_platform.h"
#include "emulator/function_responder.h"
#include "emulator/interface_path.h"
#include "os/paths.h"
#include "os/waitable_event.h"

namespace kestrove {
namespace {

// Indexes of the two collections in the devices that MakeCommandDevice builds. Path, SetFaults and
// QueueInputReport all take them, and enumeration lists the collections of one device in this
// order, so the numbers are tied to the layout of the preset.
constexpr size_t KEYBOARD = 0;
constexpr size_t COMMAND = 1;

// With the default of 0 ms this asks for the state at this moment; only the real-time test passes
// a limit and really waits.
bool Readable(int waitable, uint32_t waitMs = 0) { return WaitForWaitable(waitable, waitMs); }

// Stops at the first result that is not Ok, so a path failure or an enumeration fault cuts the
// list short just as the end of the items does. The set is released on return, which is why a
// caller can expect LiveInterfaceSets to be 0 afterwards.
std::vector<std::string> Enumerated(HidPlatform& platform) {
    std::vector<std::string> paths;
    auto set = platform.GetInterfaceSet();
    if (!set) return paths;
    std::string path;
    for (size_t i = 0; set->Enumerate(i, path) == EnumResult::Ok; ++i) paths.push_back(path);
    return paths;
}

// Byte 0 is written without a check, so length must be at least 1. The default of 42 is the report
// length of the command collection, and the tag in byte 1 lets a test tell which report it has
// read.
std::vector<uint8_t> Report(uint8_t id, uint8_t tag, size_t length = 42) {
    std::vector<uint8_t> r(length, 0);
    r[0] = id;
    if (length > 1) r[1] = tag;
    return r;
}

// A command device whose responder answers each request with its command byte and can be told to
// reboot or cut its power; counts its power-ups.
struct Fixture {
    // Both callbacks capture this, so a Fixture must stay where it was built; a copy would leave
    // them working on the first object. Attach is called in the constructor body because it
    // already runs the power-up callback: by then powerUps has its initial 0, and it stands at 1
    // when the constructor ends.
    explicit Fixture(EmulatedClock clock = EmulatedClock::Virtual) : platform(clock) {
        id = platform.Attach(MakeCommandDevice(0x0A5C, 0x4502, 0xFF00, 0x0001,
                                               MakeFunctionResponder(
                                                   [this](const uint8_t* data, size_t, ReportChannel& channel) {
                                                       // Counted before anything else, so requests is the
                                                       // number of writes that reached the device, whether
                                                       // or not they were answered.
                                                       ++requests;
                                                       // The answer echoes the command byte: a request of
                                                       // B2 30 gives a report starting B1 30. The vector
                                                       // behind the pointer is a temporary and lives only
                                                       // until the end of this call.
                                                       if (answer)
                                                           channel.SendInputReport(Report(0xB1, data[1]).data(), 42);
                                                       // Comes after the answer on purpose. A reboot with
                                                       // an answer in the queue waits until that answer is
                                                       // read, and one without leaves at once, so swapping
                                                       // the two steps would change what the reboot tests
                                                       // see.
                                                       if (rebootAwayMs >= 0)
                                                           channel.Reboot(static_cast<uint32_t>(rebootAwayMs));
                                                       // Also after the answer, so that a test can show a
                                                       // queued answer being lost with the power.
                                                       if (powerCut) channel.PowerCut();
                                                   },
                                                   [this] { ++powerUps; })));
    }
    // Asks for the path afresh on each call, because a device can come back from a reboot on
    // another node. The caller closes the handle.
    HidHandle OpenCommand() { return platform.OpenReadWrite(platform.Path(id, COMMAND)); }

    EmulatedPlatform platform;
    EmulatedPlatform::DeviceId id = 0;
    // When false, requests are taken and counted but nothing is queued for reading.
    bool answer = true;
    // Milliseconds the device stays away after a request. Negative means no reboot; 0 is a real
    // reboot whose return is due at once.
    int rebootAwayMs = -1;
    bool powerCut = false;
    int requests = 0;
    // Includes the first attach, so a device that has come back once shows 2.
    int powerUps = 0;
};

// The path of node 3's second collection of 0a5c:4502, in the form of the system the test runs on.
TEST(EmulatorPlatform, PathsTakeTheFormOfTheSystemBuiltFor) {
    // The backslash separates paths on Windows only, so this picks the expected form without
    // conditional compilation.
    const bool windows = IsPathSeparator('\\');
    // The collection index counts from 0 but the path counts from 1 with two digits, so index 1
    // appears as 02. The vendor and product ids are four lower-case hex digits in both forms.
    EXPECT_EQ(EmulatedInterfacePath(3, 0x0A5C, 0x4502, 1),
              windows
                  ? "\\\\?\\HID#{00001124-0000-1000-8000-00805f9b34fb}_VID&00020a5c_PID&4502&Col02#8&2a3b4c03&0&0000#"
                    "{4d1e55b2-f16f-11cf-88cb-001111000030}"
                  : "/dev/hidraw3#HID#vid_0a5c&pid_4502&col02");
    // Distinct for every node and collection (node 12 is not node 1 with a 2 after it).
    EXPECT_NE(EmulatedInterfacePath(12, 0x0A5C, 0x4502, 0), EmulatedInterfacePath(1, 0x0A5C, 0x4502, 0));
    EXPECT_NE(EmulatedInterfacePath(1, 0x0A5C, 0x4502, 0), EmulatedInterfacePath(1, 0x0A5C, 0x4502, 1));
}

// The first device takes node 0 and the second node 1. Once the first is detached, the third gets
// node 0 again yet is listed after node 1, so the order of enumeration can't be derived from the
// node numbers.
TEST(EmulatorPlatform, PathsFollowTheNodesAndEnumerationTheAttachOrder) {
    EmulatedPlatform platform;
    // No responder is needed here, since the test never writes to the device.
    auto a = platform.Attach(MakeCommandDevice(0x0A5C, 0x4502, 0xFF00, 0x0001, nullptr));
    auto b = platform.Attach(EmulatedDevice{0x046D, 0xC52B, {KeyboardCollection()}});
    EXPECT_EQ(Enumerated(platform), (std::vector<std::string>{
                                        EmulatedInterfacePath(0, 0x0A5C, 0x4502, 0),
                                        EmulatedInterfacePath(0, 0x0A5C, 0x4502, 1),
                                        EmulatedInterfacePath(1, 0x046D, 0xC52B, 0),
                                    }));
    // A new device takes the lowest free node and comes last in the enumeration.
    platform.Detach(a);
    // A detached device has no path, so a test that needs the old one must fetch it before the
    // detach.
    EXPECT_EQ(platform.Path(a, 0), "");
    auto c = platform.Attach(EmulatedDevice{0x1234, 0xABCD, {KeyboardCollection()}});
    EXPECT_EQ(Enumerated(platform), (std::vector<std::string>{
                                        EmulatedInterfacePath(1, 0x046D, 0xC52B, 0),
                                        EmulatedInterfacePath(0, 0x1234, 0xABCD, 0),
                                    }));
    EXPECT_TRUE(platform.IsAttached(b));
    EXPECT_TRUE(platform.IsAttached(c));
    EXPECT_FALSE(platform.IsAttached(a));
    // Enumerated let go of its set both times.
    EXPECT_EQ(platform.LiveInterfaceSets(), 0u);
}

TEST(EmulatorPlatform, ProbeReadsAttributesAndCapabilitiesOfEachCollection) {
    EmulatedPlatform platform;
    auto id = platform.Attach(MakeCommandDevice(0x0A5C, 0x4502, 0xFF00, 0x0001, nullptr));
    struct Expect {
        size_t collection;
        HidCaps caps;
    };
    // The keyboard has input reports of 9 bytes and output reports of 2, the command collection 42
    // both ways. Different lengths per collection show that the capabilities come from the
    // collection opened and not from the device as a whole.
    for (Expect e : {Expect{KEYBOARD, {0x0001, 0x0006, 9, 2}}, Expect{COMMAND, {0xFF00, 0x0001, 42, 42}}}) {
        // Paths open without regard to letter case.
        std::string path = platform.Path(id, e.collection);
        // The inner cast is needed because toupper is undefined for negative values, which a plain
        // char can hold.
        for (char& ch : path) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        HidHandle probe = platform.OpenProbe(path);
        ASSERT_NE(probe, INVALID_HID_HANDLE);
        HidAttributes attributes;
        ASSERT_TRUE(platform.GetAttributes(probe, attributes));
        EXPECT_EQ(attributes.VendorID, 0x0A5C);
        EXPECT_EQ(attributes.ProductID, 0x4502);
        HidCaps caps;
        ASSERT_EQ(platform.GetCaps(probe, caps), CapsResult::Ok);
        EXPECT_EQ(caps.UsagePage, e.caps.UsagePage);
        EXPECT_EQ(caps.Usage, e.caps.Usage);
        EXPECT_EQ(caps.InputReportByteLength, e.caps.InputReportByteLength);
        EXPECT_EQ(caps.OutputReportByteLength, e.caps.OutputReportByteLength);
        platform.Close(probe);
    }
    // Nothing is attached at node 7. A failed open leaves no handle behind and isn't counted as
    // misuse, as the two totals below confirm.
    EXPECT_EQ(platform.OpenProbe(EmulatedInterfacePath(7, 0x0A5C, 0x4502, 1)), INVALID_HID_HANDLE);
    EXPECT_EQ(platform.OpenHandleCount(), 0u);
    EXPECT_EQ(platform.HandleMisuseCount(), 0u);
}

// Each row sets one fault on the command collection and lists the expected outcome of every
// operation, so a fault that spills over into another operation fails its row. The keyboard
// collection is used in each row as the untouched neighbour.
TEST(EmulatorPlatform, InterfaceFaultsHitOnlyTheirOperation) {
    struct Case {
        const char* name;
        InterfaceFaults faults;
        bool path, probe, attributes, rw, buffers;
        CapsResult caps;
    };
    // Entry 0 keeps its defaults and serves as the control row; each other entry has one flag set.
    InterfaceFaults f[7];
    f[1].pathFetch = true;
    f[2].probeOpen = true;
    f[3].attributes = true;
    f[4].noPreparsedData = true;
    f[5].capsFailed = true;
    f[6].openReadWrite = true;
    InterfaceFaults buffers;
    buffers.setNumInputBuffers = true;
    const Case cases[] = {
        {"none", f[0], true, true, true, true, true, CapsResult::Ok},
        {"path", f[1], false, true, true, true, true, CapsResult::Ok},
        {"probe", f[2], true, false, true, true, true, CapsResult::Ok},
        {"attributes", f[3], true, true, false, true, true, CapsResult::Ok},
        {"preparsed", f[4], true, true, true, true, true, CapsResult::NoPreparsedData},
        {"caps", f[5], true, true, true, true, true, CapsResult::Failed},
        {"read/write open", f[6], true, true, true, false, true, CapsResult::Ok},
        {"input buffers", buffers, true, true, true, true, false, CapsResult::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatedPlatform platform;
        auto id = platform.Attach(MakeCommandDevice(0x0A5C, 0x4502, 0xFF00, 0x0001, nullptr));
        platform.SetFaults(id, COMMAND, c.faults);
        // Path still answers when the path fault is set: that row expects both opens to succeed
        // with this string. The fault shows only in Enumerate.
        std::string path = platform.Path(id, COMMAND);

        auto set = platform.GetInterfaceSet();
        std::string listed;
        EXPECT_EQ(set->Enumerate(0, listed), EnumResult::Ok);  // the keyboard collection is unaffected
        EXPECT_EQ(set->Enumerate(1, listed), c.path ? EnumResult::Ok : EnumResult::PathFailed);

        HidHandle probe = platform.OpenProbe(path);
        EXPECT_EQ(probe != INVALID_HID_HANDLE, c.probe);
        // Attributes and capabilities are asked only of a handle that was really opened, which
        // keeps the misuse count at 0 in the row where the probe open fails.
        if (probe != INVALID_HID_HANDLE) {
            HidAttributes attributes;
            HidCaps caps;
            EXPECT_EQ(platform.GetAttributes(probe, attributes), c.attributes);
            EXPECT_EQ(platform.GetCaps(probe, caps), c.caps);
            platform.Close(probe);
        }
        HidHandle rw = platform.OpenReadWrite(path);
        EXPECT_EQ(rw != INVALID_HID_HANDLE, c.rw);
        if (rw != INVALID_HID_HANDLE) {
            EXPECT_EQ(platform.SetNumInputBuffers(rw, 64), c.buffers);
            platform.Close(rw);
        }
        // Opened while the fault on the other collection is still active, in every row.
        HidHandle keyboard = platform.OpenReadWrite(platform.Path(id, KEYBOARD));
        EXPECT_NE(keyboard, INVALID_HID_HANDLE);
        platform.Close(keyboard);

        platform.ClearFaults();
        // Uses the set fetched before the faults were cleared. Faults are therefore looked up at
        // each Enumerate call and not frozen when the set is made.
        EXPECT_EQ(set->Enumerate(1, listed), EnumResult::Ok);
        HidHandle again = platform.OpenReadWrite(path);
        EXPECT_NE(again, INVALID_HID_HANDLE);
        platform.Close(again);
        EXPECT_EQ(platform.HandleMisuseCount(), 0u);
    }
}

TEST(EmulatorPlatform, SetFaultsAndEnumerationFaults) {
    EmulatedPlatform platform;
    platform.Attach(MakeCommandDevice(0x0A5C, 0x4502, 0xFF00, 0x0001, nullptr));
    // Here the whole set is refused with a null pointer, which a caller must check before
    // enumerating; Enumerated does so.
    platform.FailInterfaceSet(true);
    EXPECT_EQ(platform.GetInterfaceSet(), nullptr);
    platform.FailInterfaceSet(false);

    // These faults go by position in the enumeration, not by device. The one device fills
    // positions 0 and 1, so this one hides a real interface and the next one lies just past the
    // end.
    platform.FailEnumerationAt(1, EnumResult::Failed);
    platform.FailEnumerationAt(2, EnumResult::PathFailed);
    auto set = platform.GetInterfaceSet();
    std::string path;
    EXPECT_EQ(set->Enumerate(0, path), EnumResult::Ok);
    EXPECT_EQ(set->Enumerate(1, path), EnumResult::Failed);
    EXPECT_EQ(set->Enumerate(2, path), EnumResult::PathFailed);  // past the end, the fault still answers
    EXPECT_EQ(set->Enumerate(3, path), EnumResult::NoMoreItems);
    // One set is alive while the pointer is held, and resetting it brings the count back to 0.
    EXPECT_EQ(platform.LiveInterfaceSets(), 1u);
    set.reset();
    EXPECT_EQ(platform.LiveInterfaceSets(), 0u);
}

TEST(EmulatorPlatform, BroadcastsAreQueuedAfterRegistrationAndSignalledOnTheEventfd) {
    EmulatedPlatform platform;
    // Attached before registration, so its arrival must not be reported, while its removal later
    // must be.
    auto early = platform.Attach(EmulatedDevice{0x1111, 0x2222, {KeyboardCollection()}});
    int fd = platform.StartNotifications();
    ASSERT_GE(fd, 0);
    // A second call hands back the same descriptor and does not open another.
    EXPECT_EQ(platform.StartNotifications(), fd);
    EXPECT_FALSE(Readable(fd));  // what happened before registration is not told
    EXPECT_TRUE(platform.TakeBroadcasts().empty());

    auto id = platform.Attach(MakeCommandDevice(0x0A5C, 0x4502, 0xFF00, 0x0001, nullptr));
    // Saved now because Path returns an empty string once the device is detached, and the removal
    // broadcasts are compared with these further down.
    std::string col1 = platform.Path(id, 0), col2 = platform.Path(id, 1);
    platform.Detach(early);
    ASSERT_TRUE(Readable(fd));
    auto taken = platform.TakeBroadcasts();
    // Taking the broadcasts empties the queue and also resets the descriptor; otherwise a waiter
    // would keep waking with nothing to fetch.
    EXPECT_FALSE(Readable(fd));
    // One broadcast per collection, not per device: two arrivals for the command device and one
    // removal for the single keyboard, in the order in which they happened.
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0].eventType, DBT_DEVICEARRIVAL);
    EXPECT_EQ(taken[0].path, col1);
    EXPECT_EQ(taken[1].eventType, DBT_DEVICEARRIVAL);
    EXPECT_EQ(taken[1].path, col2);
    EXPECT_EQ(taken[2].eventType, DBT_DEVICEREMOVECOMPLETE);
    EXPECT_EQ(taken[2].path, EmulatedInterfacePath(0, 0x1111, 0x2222, 0));
    for (const auto& b : taken) EXPECT_EQ(b.deviceType, DBT_DEVTYP_DEVICEINTERFACE);

    platform.Detach(id);
    ASSERT_TRUE(Readable(fd));
    taken = platform.TakeBroadcasts();
    ASSERT_EQ(taken.size(), 2u);
    // Removals follow the same collection order as arrivals.
    EXPECT_EQ(taken[0].eventType, DBT_DEVICEREMOVECOMPLETE);
    EXPECT_EQ(taken[0].path, col1);
    EXPECT_EQ(taken[1].path, col2);
    EXPECT_TRUE(platform.TakeBroadcasts().empty());
}

TEST(EmulatorPlatform, WriteGoesToTheCollectionsResponderAndIsRecorded) {
    Fixture f;
    HidHandle h = f.OpenCommand();
    // The remaining bytes are zero, and the whole 42 are expected in the record below.
    uint8_t request[42] = {0xB2, 0x25, 0x01};
    ASSERT_EQ(f.platform.Write(h, request, 42, 2000), TransferResult::Completed);
    EXPECT_EQ(f.requests, 1);
    // Fetched before the refused write, so exactly one report is expected.
    auto written = f.platform.OutputReports();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].device, f.id);
    EXPECT_EQ(written[0].collection, COMMAND);
    EXPECT_EQ(written[0].path, f.platform.Path(f.id, COMMAND));
    EXPECT_EQ(written[0].data, std::vector<uint8_t>(request, request + 42));
    // A report of the wrong length is refused without reaching the device.
    EXPECT_EQ(f.platform.Write(h, request, 41, 2000), TransferResult::Failed);
    EXPECT_EQ(f.requests, 1);
    // Two entries although only one write reached the device: the limit is recorded even when the
    // length is refused.
    EXPECT_EQ(f.platform.WriteLimits(), (std::vector<uint32_t>{2000, 2000}));
    f.platform.Close(h);
}

TEST(EmulatorPlatform, ReadsTakeOnlyTheirCollectionsReports) {
    Fixture f;
    // The reports in this test are put in by hand; the responder plays no part.
    f.answer = false;
    HidHandle command = f.OpenCommand();
    HidHandle keyboard = f.platform.OpenReadWrite(f.platform.Path(f.id, KEYBOARD));
    uint8_t buffer[64] = {};

    // InjectInputReport finds the collection by the report id in byte 0 and returns false if none
    // has it, whereas QueueInputReport below is told the collection directly.
    EXPECT_TRUE(f.platform.InjectInputReport(f.id, {0x01, 0x00, 0x00, 0x04}));  // a key press
    EXPECT_FALSE(f.platform.InjectInputReport(f.id, {0x07}));                   // nobody owns id 7
    EXPECT_TRUE(f.platform.QueueInputReport(f.id, COMMAND, {0xB1, 0x24, 0x33}));
    EXPECT_EQ(f.platform.QueuedInputReports(f.id, KEYBOARD), 1u);

    // A filler that differs from the zero padding, so that bytes written by Read can be told from
    // bytes it left alone.
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    ASSERT_EQ(f.platform.Read(command, buffer, 42, 1000), TransferResult::Completed);
    EXPECT_EQ(buffer[0], 0xB1);
    EXPECT_EQ(buffer[2], 0x33);
    EXPECT_EQ(buffer[3], 0x00);  // padded to the input report length
    EXPECT_EQ(buffer[41], 0x00);
    EXPECT_EQ(buffer[42], 0xEE);  // nothing beyond the report
    // The keyboard report was queued first but is still there after the command read, because each
    // collection has its own queue.
    ASSERT_EQ(f.platform.Read(keyboard, buffer, 9, 1000), TransferResult::Completed);
    EXPECT_EQ(buffer[0], 0x01);
    EXPECT_EQ(buffer[3], 0x04);
    // A buffer shorter than the collection's input report is refused.
    EXPECT_EQ(f.platform.Read(command, buffer, 41, 1000), TransferResult::Failed);
    f.platform.Close(command);
    f.platform.Close(keyboard);
}

TEST(EmulatorPlatform, InputQueueKeepsTheNewestReports) {
    Fixture f;
    // The queue holds 64, so of 70 reports the oldest six, tagged 0 to 5, are dropped and the
    // first one read carries tag 6.
    for (int i = 0; i < 70; ++i) f.platform.QueueInputReport(f.id, COMMAND, Report(0xB1, static_cast<uint8_t>(i)));
    EXPECT_EQ(f.platform.QueuedInputReports(f.id, COMMAND), 64u);
    HidHandle h = f.OpenCommand();
    uint8_t buffer[42];
    ASSERT_EQ(f.platform.Read(h, buffer, 42, 1000), TransferResult::Completed);
    EXPECT_EQ(buffer[1], 6);
    f.platform.Close(h);
}

TEST(EmulatorPlatform, EmptyReadTimesOutInVirtualTime) {
    Fixture f;
    HidHandle h = f.OpenCommand();
    uint8_t buffer[42];
    // On the virtual clock a time-out costs no real time: the clock jumps by the full limit, from
    // 0 to 1000.
    EXPECT_EQ(f.platform.Read(h, buffer, 42, 1000), TransferResult::TimedOut);
    EXPECT_EQ(f.platform.NowMs(), 1000u);
    EXPECT_EQ(f.platform.ReadLimits(), std::vector<uint32_t>{1000});

    // With a latency, an answer takes that long; a latency beyond the limit is a time-out.
    f.platform.SetReportLatency(30);
    f.platform.QueueInputReport(f.id, COMMAND, Report(0xB1, 1));
    EXPECT_EQ(f.platform.Read(h, buffer, 42, 1000), TransferResult::Completed);
    EXPECT_EQ(f.platform.NowMs(), 1030u);
    f.platform.QueueInputReport(f.id, COMMAND, Report(0xB1, 2));
    // The report would need 30 ms but only 20 are allowed, so the clock goes from 1030 to 1050 and
    // the report stays in the queue for a later read.
    EXPECT_EQ(f.platform.Read(h, buffer, 42, 20), TransferResult::TimedOut);
    EXPECT_EQ(f.platform.NowMs(), 1050u);
    EXPECT_EQ(f.platform.QueuedInputReports(f.id, COMMAND), 1u);
    f.platform.Close(h);
}

TEST(EmulatorPlatform, TransferFaultsCountFromWhenTheyAreSet) {
    Fixture f;
    HidHandle h = f.OpenCommand();
    uint8_t request[42] = {0xB2, 0x25};
    uint8_t buffer[42];
    // Two full exchanges first, so that the faults set below can't be matched by totals:
    // FailWrite(2) then means the fourth write overall.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(f.platform.Write(h, request, 42, 2000), TransferResult::Completed);
        ASSERT_EQ(f.platform.Read(h, buffer, 42, 1000), TransferResult::Completed);
    }
    f.platform.FailWrite(2, TransferResult::Failed);
    f.platform.FailWrite(3, TransferResult::TimedOut);
    f.platform.FailRead(1, TransferResult::TimedOut);
    f.platform.FailRead(2, TransferResult::Failed);

    // First write after the faults were set: it passes and queues an answer, which neither of the
    // next two reads takes.
    EXPECT_EQ(f.platform.Write(h, request, 42, 2000), TransferResult::Completed);
    EXPECT_EQ(f.platform.Read(h, buffer, 42, 1000), TransferResult::TimedOut);  // answer stays queued
    EXPECT_EQ(f.platform.NowMs(), 1000u);
    EXPECT_EQ(f.platform.Write(h, request, 42, 2000), TransferResult::Failed);
    EXPECT_EQ(f.platform.Read(h, buffer, 42, 1000), TransferResult::Failed);
    EXPECT_EQ(f.platform.Write(h, request, 42, 2000), TransferResult::TimedOut);
    // Only the time-outs moved the clock: 1000 for the read and 2000 for the write. The transfers
    // that failed took no time.
    EXPECT_EQ(f.platform.NowMs(), 3000u);
    EXPECT_EQ(f.requests, 3);  // failed and timed-out writes never reach the device
    // Past the last read fault, this gets the answer queued by the third write overall.
    EXPECT_EQ(f.platform.Read(h, buffer, 42, 1000), TransferResult::Completed);
    // The counters include the transfers that failed or timed out: two before the faults and three
    // after.
    EXPECT_EQ(f.platform.WriteCount(), 5u);
    EXPECT_EQ(f.platform.ReadCount(), 5u);

    // Set and cleared before any write, so the next one must pass.
    f.platform.FailWrite(1, TransferResult::Failed);
    f.platform.ClearFaults();
    EXPECT_EQ(f.platform.Write(h, request, 42, 2000), TransferResult::Completed);
    f.platform.Close(h);
}

TEST(EmulatorPlatform, GoneDeviceFailsEveryTransferAtOnce) {
    Fixture f;
    // Both handles are opened while the device is present; the test is about what becomes of them
    // when it goes.
    HidHandle h = f.OpenCommand();
    HidHandle probe = f.platform.OpenProbe(f.platform.Path(f.id, COMMAND));
    f.platform.Detach(f.id);
    uint8_t buffer[42] = {0xB2};
    EXPECT_EQ(f.platform.Write(h, buffer, 42, 2000), TransferResult::Failed);
    EXPECT_EQ(f.platform.Read(h, buffer, 42, 1000), TransferResult::Failed);
    EXPECT_FALSE(f.platform.SetNumInputBuffers(h, 64));
    HidAttributes attributes;
    HidCaps caps;
    EXPECT_FALSE(f.platform.GetAttributes(probe, attributes));
    EXPECT_EQ(f.platform.GetCaps(probe, caps), CapsResult::NoPreparsedData);
    // Still 0, so none of the calls above waited for its limit.
    EXPECT_EQ(f.platform.NowMs(), 0u);

    // The old handle stays dead when the device comes back.
    ASSERT_TRUE(f.platform.Reattach(f.id));
    EXPECT_EQ(f.platform.Read(h, buffer, 42, 1000), TransferResult::Failed);
    f.platform.Close(h);
    f.platform.Close(probe);
    // A handle whose device has gone is still a valid handle to use and close. Only closed or
    // unknown ones count as misuse.
    EXPECT_EQ(f.platform.HandleMisuseCount(), 0u);
}

TEST(EmulatorPlatform, UseOfClosedOrUnknownHandlesIsCounted) {
    Fixture f;
    HidHandle h = f.OpenCommand();
    f.platform.Close(h);
    uint8_t buffer[42] = {0xB2};
    EXPECT_EQ(f.platform.Write(h, buffer, 42, 2000), TransferResult::Failed);
    EXPECT_EQ(f.platform.Read(h, buffer, 42, 1000), TransferResult::Failed);
    f.platform.Close(h);
    EXPECT_EQ(f.platform.Write(12345, buffer, 42, 2000), TransferResult::Failed);
    // The write and the read on the closed handle, the second close, and the write on a number
    // that was never handed out.
    EXPECT_EQ(f.platform.HandleMisuseCount(), 4u);
    EXPECT_EQ(f.platform.Write(INVALID_HID_HANDLE, buffer, 42, 2000), TransferResult::Failed);
    // INVALID_HID_HANDLE is refused as well but not counted.
    EXPECT_EQ(f.platform.HandleMisuseCount(), 4u);
    EXPECT_EQ(f.requests, 0);
}

TEST(EmulatorPlatform, InputBufferCountsAreRecorded) {
    Fixture f;
    HidHandle h = f.OpenCommand();
    HidHandle probe = f.platform.OpenProbe(f.platform.Path(f.id, COMMAND));
    EXPECT_TRUE(f.platform.SetNumInputBuffers(h, 64));
    // A probe handle can't set the buffer count, yet the attempt is recorded, so the list shows
    // what was asked for and not what took effect.
    EXPECT_FALSE(f.platform.SetNumInputBuffers(probe, 32));
    EXPECT_EQ(f.platform.InputBufferCounts(), (std::vector<unsigned>{64, 32}));
    f.platform.Close(h);
    f.platform.Close(probe);
}

TEST(EmulatorPlatform, RebootLeavesAfterTheAnswerIsReadAndReturnsAfterTheAwayTime) {
    Fixture f;
    // Started after the device was attached, so the queue holds only what the reboot causes.
    int fd = f.platform.StartNotifications();
    EXPECT_EQ(f.powerUps, 1);
    HidHandle h = f.OpenCommand();
    std::string path = f.platform.Path(f.id, COMMAND);
    f.rebootAwayMs = 500;
    uint8_t request[42] = {0xB2, 0x30};
    uint8_t buffer[42];
    // Starts the reboot away from time 0: the device leaves at 100 and is due back at 600, which
    // shows that the away time counts from the departure.
    f.platform.AdvanceClock(100);

    ASSERT_EQ(f.platform.Write(h, request, 42, 2000), TransferResult::Completed);
    EXPECT_TRUE(f.platform.IsAttached(f.id));  // its answer is still to be read
    EXPECT_FALSE(Readable(fd));
    // Reading the last queued answer is what lets the device go, so the checks before and after
    // this line differ.
    ASSERT_EQ(f.platform.Read(h, buffer, 42, 1000), TransferResult::Completed);
    EXPECT_EQ(buffer[1], 0x30);
    EXPECT_FALSE(f.platform.IsAttached(f.id));
    auto gone = f.platform.TakeBroadcasts();
    ASSERT_EQ(gone.size(), 2u);
    EXPECT_EQ(gone[1].eventType, DBT_DEVICEREMOVECOMPLETE);
    EXPECT_EQ(gone[1].path, path);
    EXPECT_EQ(f.platform.Write(h, request, 42, 2000), TransferResult::Failed);

    f.rebootAwayMs = -1;
    // Brings the clock to 599, one short of the return; the Sleep(1) that follows reaches 600 and
    // runs it.
    f.platform.AdvanceClock(499);
    EXPECT_FALSE(f.platform.IsAttached(f.id));
    f.platform.Sleep(1);
    EXPECT_TRUE(f.platform.IsAttached(f.id));
    EXPECT_EQ(f.powerUps, 2);
    auto back = f.platform.TakeBroadcasts();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].eventType, DBT_DEVICEARRIVAL);
    // The old handle still holds node 0, so the device comes back on the next free node.
    EXPECT_EQ(back[1].path, EmulatedInterfacePath(1, 0x0A5C, 0x4502, 1));
    EXPECT_NE(back[1].path, path);
    EXPECT_EQ(f.platform.Read(h, buffer, 42, 1000), TransferResult::Failed);  // old handle stays dead
    // Closing the old handle frees node 0, which the end of the test relies on.
    f.platform.Close(h);
    // AdvanceClock moves the same clock but is not recorded as a sleep.
    EXPECT_EQ(f.platform.Sleeps(), std::vector<uint32_t>{1});

    // With nothing holding it, a node is free again for the next arrival.
    ASSERT_TRUE(f.platform.Detach(f.id));
    f.platform.TakeBroadcasts();
    ASSERT_TRUE(f.platform.Reattach(f.id));
    EXPECT_EQ(f.platform.Path(f.id, COMMAND), path);
}

// With no answer to wait for, the device is gone as soon as the write returns, though the write
// itself completes.
TEST(EmulatorPlatform, RebootWithoutAnAnswerLeavesAtOnce) {
    Fixture f;
    f.answer = false;
    f.rebootAwayMs = 0;
    HidHandle h = f.OpenCommand();
    uint8_t request[42] = {0xB2, 0x30};
    uint8_t buffer[42];
    ASSERT_EQ(f.platform.Write(h, request, 42, 2000), TransferResult::Completed);
    EXPECT_FALSE(f.platform.IsAttached(f.id));
    // A read that fails does not move the clock, so the return is still due.
    EXPECT_EQ(f.platform.Read(h, buffer, 42, 1000), TransferResult::Failed);
    EXPECT_FALSE(f.platform.IsAttached(f.id));
    // Moving the clock by 0 still runs whatever is already due. On the virtual clock a return
    // happens only when the clock is driven, never by itself.
    f.platform.AdvanceClock(0);
    EXPECT_TRUE(f.platform.IsAttached(f.id));
    f.platform.Close(h);
}

TEST(EmulatorPlatform, DetachOrReattachWhileAwayOverridesTheReturn) {
    for (bool reattach : {false, true}) {
        SCOPED_TRACE(reattach);
        Fixture f;
        f.answer = false;
        f.rebootAwayMs = 300;
        HidHandle h = f.OpenCommand();
        uint8_t request[42] = {0xB2, 0x30};
        ASSERT_EQ(f.platform.Write(h, request, 42, 2000), TransferResult::Completed);
        f.platform.Close(h);
        ASSERT_FALSE(f.platform.IsAttached(f.id));
        // Started once the device has left, so the removals aren't in the queue and only a new
        // arrival could be.
        int fd = f.platform.StartNotifications();
        if (reattach) {
            ASSERT_TRUE(f.platform.Reattach(f.id));
        } else {
            ASSERT_TRUE(f.platform.Detach(f.id));
        }
        // Well past the 300 ms at which the return was due. Had it survived, the detached device
        // would be back, and the reattached one would show a third power-up and two more arrivals.
        f.platform.AdvanceClock(1000);
        EXPECT_EQ(f.platform.IsAttached(f.id), reattach);
        EXPECT_EQ(f.powerUps, reattach ? 2 : 1);
        EXPECT_EQ(f.platform.TakeBroadcasts().size(), reattach ? 2u : 0u);  // no second arrival
        EXPECT_FALSE(Readable(fd));
    }
}

TEST(EmulatorPlatform, PowerCutKeepsTheDeviceAwayUntilReattached) {
    Fixture f;
    f.answer = true;
    f.powerCut = true;
    HidHandle h = f.OpenCommand();
    uint8_t request[42] = {0xB2, 0x27};
    uint8_t buffer[42];
    // The write completes because the device took the request before its power went.
    EXPECT_EQ(f.platform.Write(h, request, 42, 2000), TransferResult::Completed);
    EXPECT_FALSE(f.platform.IsAttached(f.id));
    EXPECT_EQ(f.platform.Read(h, buffer, 42, 1000), TransferResult::Failed);  // the answer died with it
    // Unlike a reboot, a power cut schedules no return, however far the clock goes.
    f.platform.AdvanceClock(100000);
    EXPECT_FALSE(f.platform.IsAttached(f.id));
    f.powerCut = false;
    ASSERT_TRUE(f.platform.Reattach(f.id));
    EXPECT_EQ(f.powerUps, 2);
    // The unread answer must not turn up after the restart.
    EXPECT_EQ(f.platform.QueuedInputReports(f.id, COMMAND), 0u);
    f.platform.Close(h);
}

// The cut is set for the second write, so the first exchange runs as usual. Cut before the
// request, the write fails and the responder has seen 1 request; cut after it, the write completes
// and it has seen 2, but the answer is lost. A host can't tell from the missing answer alone
// whether the request was carried out.
TEST(EmulatorPlatform, PowerCutAtTheKthWrite) {
    struct Case {
        PowerCutPoint point;
        TransferResult write;
        int requests;
    };
    for (Case c : {Case{PowerCutPoint::BeforeRequest, TransferResult::Failed, 1},
                   Case{PowerCutPoint::AfterRequest, TransferResult::Completed, 2}}) {
        Fixture f;
        HidHandle h = f.OpenCommand();
        uint8_t request[42] = {0xB2, 0x27};
        uint8_t buffer[42];
        f.platform.CutPowerAtWrite(2, c.point);
        ASSERT_EQ(f.platform.Write(h, request, 42, 2000), TransferResult::Completed);
        ASSERT_EQ(f.platform.Read(h, buffer, 42, 1000), TransferResult::Completed);
        EXPECT_EQ(f.platform.Write(h, request, 42, 2000), c.write);
        EXPECT_EQ(f.requests, c.requests);
        EXPECT_FALSE(f.platform.IsAttached(f.id));
        EXPECT_EQ(f.platform.Read(h, buffer, 42, 1000), TransferResult::Failed);
        // A read on a device without power fails at once and does not use up its limit.
        EXPECT_EQ(f.platform.NowMs(), 0u);
        f.platform.Close(h);
    }
}

TEST(EmulatorPlatform, ScheduledActionsRunInTimeOrderAsTheClockPasses) {
    EmulatedPlatform platform;
    std::vector<std::string> ran;
    // Scheduled ahead of the earlier action to show that the due time decides the order. The
    // action at the same 300 is added later and runs later. Each notes the clock as it runs.
    platform.Schedule(300, [&] { ran.push_back("b@" + std::to_string(platform.NowMs())); });
    platform.Schedule(100, [&] { ran.push_back("a@" + std::to_string(platform.NowMs())); });
    platform.Schedule(300, [&] { ran.push_back("c@" + std::to_string(platform.NowMs())); });
    platform.AdvanceClock(99);
    EXPECT_TRUE(ran.empty());
    // Goes from 99 to 349 in one step, yet the actions see 100 and 300: the clock stops at each
    // due time on the way.
    platform.Sleep(250);
    EXPECT_EQ(ran, (std::vector<std::string>{"a@100", "b@300", "c@300"}));
    EXPECT_EQ(platform.NowMs(), 349u);
}

TEST(EmulatorPlatform, ReportQueuedByAScheduledActionEndsAPendingRead) {
    Fixture f;
    HidHandle h = f.OpenCommand();
    // Nothing is queued when the read begins. The read itself moves the clock to 300, runs this
    // action and finds the report, so it ends there and not at its limit of 1000.
    f.platform.Schedule(300, [&] { f.platform.QueueInputReport(f.id, COMMAND, Report(0xB1, 0x42)); });
    uint8_t buffer[42];
    ASSERT_EQ(f.platform.Read(h, buffer, 42, 1000), TransferResult::Completed);
    EXPECT_EQ(buffer[1], 0x42);
    EXPECT_EQ(f.platform.NowMs(), 300u);
    f.platform.Close(h);
}

// Real time: the scheduler thread brings a rebooted device back by itself. The test waits on the
// broadcast descriptor for an event due at once; it never sleeps.
TEST(EmulatorPlatform, RealTimeClockFiresTheReturnOnItsOwn) {
    Fixture f(EmulatedClock::RealTime);
    EXPECT_EQ(f.platform.Clock(), EmulatedClock::RealTime);
    int fd = f.platform.StartNotifications();
    HidHandle h = f.OpenCommand();
    f.rebootAwayMs = 0;
    uint8_t request[42] = {0xB2, 0x30};
    uint8_t buffer[42];
    ASSERT_EQ(f.platform.Write(h, request, 42, 2000), TransferResult::Completed);
    ASSERT_EQ(f.platform.Read(h, buffer, 42, 1000), TransferResult::Completed);
    std::vector<DeviceBroadcast> seen;
    // Four broadcasts are due, a removal and an arrival for each of the two collections, and they
    // may come in several batches. If nothing arrives for 10 seconds the loop ends and the size
    // check below fails, so the test can't hang.
    while (seen.size() < 4 && Readable(fd, 10000))
        for (auto& b : f.platform.TakeBroadcasts()) seen.push_back(b);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].eventType, DBT_DEVICEREMOVECOMPLETE);
    EXPECT_EQ(seen[3].eventType, DBT_DEVICEARRIVAL);
    EXPECT_TRUE(f.platform.IsAttached(f.id));
    f.platform.Close(h);
}

// In real time (the demo, hours of use) nothing grows with each report; on the virtual clock every
// record is there for the tests.
TEST(EmulatorPlatform, RecordsAreKeptOnTheVirtualClockOnlyUnlessAskedFor) {
    for (EmulatedClock clock : {EmulatedClock::Virtual, EmulatedClock::RealTime}) {
        Fixture f(clock);
        const bool keep = clock == EmulatedClock::Virtual;
        EXPECT_EQ(f.platform.KeepsRecords(), keep);
        // A failed ASSERT leaves only this lambda, not the test, and it compiles here because the
        // lambda returns nothing.
        const auto exchange = [&f](int times) {
            HidHandle h = f.OpenCommand();
            ASSERT_NE(h, INVALID_HID_HANDLE);
            f.platform.SetNumInputBuffers(h, 64);
            uint8_t request[42] = {0xB2, 0x30};
            uint8_t buffer[42];
            for (int i = 0; i < times; ++i) {
                ASSERT_EQ(f.platform.Write(h, request, 42, 2000), TransferResult::Completed);
                ASSERT_EQ(f.platform.Read(h, buffer, 42, 1000), TransferResult::Completed);
                // Adds a sleep to the records without costing time, in real time too.
                f.platform.Sleep(0);
            }
            f.platform.Close(h);
        };
        exchange(100);
        // The plain counters run on both clocks; only the lists that grow with each transfer
        // depend on the setting.
        EXPECT_EQ(f.platform.WriteCount(), 100u);
        EXPECT_EQ(f.platform.ReadCount(), 100u);
        EXPECT_EQ(f.platform.OutputReports().size(), keep ? 100u : 0u);
        EXPECT_EQ(f.platform.WriteLimits().size(), keep ? 100u : 0u);
        EXPECT_EQ(f.platform.ReadLimits().size(), keep ? 100u : 0u);
        EXPECT_EQ(f.platform.Sleeps().size(), keep ? 100u : 0u);
        // One entry, because each call of exchange opens the device and sets its buffers once,
        // however many transfers follow.
        EXPECT_EQ(f.platform.InputBufferCounts().size(), keep ? 1u : 0u);
        EXPECT_EQ(f.platform.ReadWriteOpens().size(), keep ? 1u : 0u);

        // Needed on the virtual clock: switching the records off is not relied on to drop the 100
        // entries already there, and the checks below expect none.
        f.platform.ClearRecords();
        // Turns the default round for both clocks, so that the second exchange leaves 0 records on
        // the virtual clock and 3 in real time.
        f.platform.KeepRecords(!keep);
        exchange(3);
        EXPECT_EQ(f.platform.OutputReports().size(), keep ? 0u : 3u);
        EXPECT_EQ(f.platform.ReadLimits(), keep ? std::vector<uint32_t>{} : std::vector<uint32_t>(3, 1000));
    }
}

}  // namespace
}  // namespace kestrove

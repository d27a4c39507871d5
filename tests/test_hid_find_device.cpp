// SPDX-License-Identifier: MIT
// FindDevice in both modes against the emulated platform: matching, the list discipline, every failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "emulator/device_presets.h"
#include "emulator/emulated_platform.h"
#include "handlers/device_change.h"
#include "hid/hid_device.h"
#include "shell/process_state.h"
#include "tests/support/recording_window.h"

namespace kestrove {
namespace {

// Exercises the search that fills a device record, once over all interfaces and once for a single
// given path. Enumeration restarts the count, probes interface after interface, lists matches from
// slot 0 and opens read-write only if exactly one was found. Path mode probes the one interface,
// adds it at the slot numbered by the count unless it is a duplicate, and replaces the working
// handle. The platform logs opens and counts live handles and interface sets, which is how the
// tests prove that probes are released. Table tests build a platform and record per row, so no
// fault or list entry carries over.
constexpr uint16_t VID = 0x0A5C;
constexpr uint16_t PID = 0x4502;
constexpr uint16_t PAGE = 0x0001;
constexpr uint16_t USAGE = 0x0003;
constexpr size_t COMMAND = 1;   // collection index of the command collection in MakeCommandDevice
constexpr size_t KEYBOARD = 0;  // and of the keyboard collection

std::string Upper(std::string s) {
    // The parameter is unsigned char because toupper is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

class FindDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { ResetProcessState(); }

    // The ids and usage equal the record's defaults, so a device attached here matches without any
    // setup. The responder is null, as no reports are exchanged.
    EmulatedPlatform::DeviceId AttachGood() {
        return platform.Attach(MakeCommandDevice(VID, PID, PAGE, USAGE, nullptr));
    }
    std::string CommandPath(EmulatedPlatform::DeviceId id) { return platform.Path(id, COMMAND); }

    // The platform counts all open handles and the read-write ones separately, so the difference
    // is the probes still open.
    size_t OpenProbes() { return platform.OpenHandleCount() - platform.OpenReadWriteHandleCount(); }
    // Nothing obtained during a search is left behind: no probe handle and no interface set.
    void ExpectNothingLeaked() {
        // Only probes are counted, so this check also holds while the record keeps its working
        // handle open.
        EXPECT_EQ(OpenProbes(), 0u);
        EXPECT_EQ(platform.LiveInterfaceSets(), 0u);
        EXPECT_EQ(platform.HandleMisuseCount(), 0u);
    }
    // Looks at the whole array, not just the first m_nDeviceCount slots. The two numbers differ
    // once a search leaves stale slots behind.
    int ListedCount() {
        int n = 0;
        for (const auto& slot : device.m_DevicePath) n += slot.empty() ? 0 : 1;
        return n;
    }

    // The platform is declared first and so destroyed last: the record closes its working handle
    // on destruction and needs a live platform for that.
    EmulatedPlatform platform;
    CHidDevice device{platform};
};

TEST_F(FindDeviceTest, RecordStartsEmptyWithTheDefaultIds) {
    EXPECT_EQ(device.m_bConnected, 0);
    EXPECT_EQ(device.m_nDeviceCount, 0);
    // AttachGood relies on these defaults. If they change, its devices no longer match and the
    // searches below find nothing.
    EXPECT_EQ(device.m_VendorID, 0x0A5C);
    EXPECT_EQ(device.m_ProductID, 0x4502);
    EXPECT_EQ(device.m_UsagePage, 0x0001);
    EXPECT_EQ(device.m_Usage, 0x0003);
    EXPECT_EQ(ListedCount(), 0);
    EXPECT_EQ(device.WorkingHandle(), nullptr);
}

TEST_F(FindDeviceTest, OneDeviceIsListedAndOpenedReadWrite) {
    auto id = AttachGood();
    EXPECT_TRUE(FindDevice(device, ""));
    EXPECT_EQ(device.m_nDeviceCount, 1);
    EXPECT_EQ(device.m_bConnected, 1);
    EXPECT_EQ(device.m_DevicePath[0], CommandPath(id));
    EXPECT_EQ(ListedCount(), 1);
    auto handle = device.WorkingHandle();
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(handle->Valid());
    EXPECT_EQ(platform.ReadWriteOpens(), std::vector<std::string>{CommandPath(id)});
    EXPECT_EQ(platform.OpenReadWriteHandleCount(), 1u);
    // Both collections were probed: the keyboard collection has the ids but not the usage.
    EXPECT_EQ(platform.ProbeOpens().size(), 2u);
    ExpectNothingLeaked();
}

TEST_F(FindDeviceTest, NoMatchingDeviceLeavesTheConnectedFlagAsItWas) {
    // The flag is set by a match and not cleared by a search without one, so starting from 1 it
    // stays 1 next to a count of 0. Clearing it is the job of removal handling.
    for (uint8_t before : {0, 1}) {
        SCOPED_TRACE(before);
        device.m_bConnected = before;
        EXPECT_FALSE(FindDevice(device, ""));
        EXPECT_EQ(device.m_nDeviceCount, 0);
        EXPECT_EQ(device.m_bConnected, before);
        EXPECT_TRUE(platform.ReadWriteOpens().empty());
    }
    ExpectNothingLeaked();
}

TEST_F(FindDeviceTest, TwoDevicesAreListedInEnumerationOrderAndNothingIsOpened) {
    auto first = AttachGood();
    auto second = AttachGood();
    // An earlier working handle stays as it was.
    device.SetWorkingHandle(platform.OpenReadWrite(CommandPath(first)));
    auto before = device.WorkingHandle();
    // Forgets the read-write open made by hand above, so that the log checked below holds only
    // what the search opens.
    platform.ClearRecords();

    EXPECT_TRUE(FindDevice(device, ""));
    EXPECT_EQ(device.m_nDeviceCount, 2);
    EXPECT_EQ(device.m_bConnected, 1);
    EXPECT_EQ(device.m_DevicePath[0], CommandPath(first));
    EXPECT_EQ(device.m_DevicePath[1], CommandPath(second));
    EXPECT_TRUE(platform.ReadWriteOpens().empty());
    EXPECT_EQ(device.WorkingHandle(), before);
    ExpectNothingLeaked();
}

TEST_F(FindDeviceTest, ElevenDevicesListTen) {
    std::vector<EmulatedPlatform::DeviceId> ids;
    for (int i = 0; i < 11; ++i) ids.push_back(AttachGood());
    EXPECT_TRUE(FindDevice(device, ""));
    // The eleventh match finds no place and is dropped, but the search still succeeds.
    EXPECT_EQ(device.m_nDeviceCount, MAX_DEVICE_PATHS);
    EXPECT_EQ(device.m_bConnected, 1);
    for (int i = 0; i < MAX_DEVICE_PATHS; ++i) EXPECT_EQ(device.m_DevicePath[i], CommandPath(ids[i]));
    for (const auto& slot : device.m_DevicePath) EXPECT_NE(slot, CommandPath(ids[10]));
    EXPECT_TRUE(platform.ReadWriteOpens().empty());
    ExpectNothingLeaked();
}

// Interfaces of the right vendor and product that are still not the command collection.
TEST_F(FindDeviceTest, OnlyTheExactCommandCollectionMatches) {
    struct Case {
        const char* name;
        uint16_t vid, pid, page, usage, input, output;
    };
    // Each row departs from a matching collection in a single value. The report lengths must be
    // exactly 42 both ways: 41 is refused just as 64 is.
    const Case cases[] = {
        {"output length 64", VID, PID, PAGE, USAGE, 42, 64}, {"input length 64", VID, PID, PAGE, USAGE, 64, 42},
        {"output length 41", VID, PID, PAGE, USAGE, 42, 41}, {"other usage page", VID, PID, 0xFF00, USAGE, 42, 42},
        {"other usage", VID, PID, PAGE, 0x0006, 42, 42},     {"other vendor", 0x0A5D, PID, PAGE, USAGE, 42, 42},
        {"other product", VID, 0x4503, PAGE, USAGE, 42, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatedPlatform local;
        CHidDevice record(local);
        EmulatedCollection collection = CommandCollection(c.page, c.usage, nullptr);
        collection.inputLength = c.input;
        collection.outputLength = c.output;
        // The device has this one collection, so its index is 0 and not COMMAND.
        auto id = local.Attach(EmulatedDevice{c.vid, c.pid, {collection}});
        std::string path = local.Path(id, 0);

        EXPECT_FALSE(FindDevice(record, ""));
        EXPECT_EQ(record.m_nDeviceCount, 0);
        EXPECT_EQ(record.m_bConnected, 0);
        // The same interface is refused when named directly, so both modes apply the same match.
        EXPECT_FALSE(FindDevice(record, path));
        EXPECT_EQ(record.m_nDeviceCount, 0);
        EXPECT_EQ(record.m_bConnected, 0);
        EXPECT_TRUE(record.m_DevicePath[0].empty());
        EXPECT_TRUE(local.ReadWriteOpens().empty());
        EXPECT_EQ(local.OpenHandleCount(), 0u);
    }
}

// The failure table of enumeration mode. Each case lists a good device A first, then meets the fault
// on a second device B (or on the set), so "count as far as listed" is visible.
TEST_F(FindDeviceTest, EnumerationFailures) {
    enum class Fault {
        InterfaceSet,
        PathOfB,
        ProbeOfB,
        ProbeOfOtherVendor,
        PreparsedOfB,
        PreparsedOfOtherVendor,
        AttributesOfB,
        CapsOfB,
        EnumerationAfterA,
        EnumerationAtStart,
        EnumerationAtEnd,
    };
    struct Case {
        const char* name;
        Fault fault;
        // Result and count are separate: a search can return false and still leave the devices
        // listed so far, as with the path of B, which gives false and 1.
        bool result;
        int count;
    };
    // Interfaces in order: A keyboard (0), A command (1), B keyboard (2), B command (3), C (4, other vendor).
    const Case cases[] = {
        {"interface set", Fault::InterfaceSet, false, 0},
        {"path of B", Fault::PathOfB, false, 1},
        {"probe of B", Fault::ProbeOfB, false, 1},
        {"probe of a device with other ids", Fault::ProbeOfOtherVendor, false, 2},
        {"preparsed data of B", Fault::PreparsedOfB, false, 1},
        {"preparsed data of other ids: never asked", Fault::PreparsedOfOtherVendor, true, 2},
        {"attributes of B: B does not match", Fault::AttributesOfB, true, 1},
        {"capabilities of B: B does not match", Fault::CapsOfB, true, 1},
        {"enumeration failure after A", Fault::EnumerationAfterA, true, 1},
        {"enumeration failure at the start", Fault::EnumerationAtStart, false, 0},
        {"enumeration failure instead of the end", Fault::EnumerationAtEnd, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh platform keeps the interface numbers fixed at 0 to 4, which the enumeration
        // faults below depend on.
        EmulatedPlatform local;
        CHidDevice record(local);
        auto a = local.Attach(MakeCommandDevice(VID, PID, PAGE, USAGE, nullptr));
        auto b = local.Attach(MakeCommandDevice(VID, PID, PAGE, USAGE, nullptr));
        // Only the vendor id sets this device apart; its usage would match. Its ids are known only
        // after the probe open, so a failing probe ends the search, while its preparsed data is
        // never requested.
        auto other = local.Attach(EmulatedDevice{0x1234, PID, {CommandCollection(PAGE, USAGE, nullptr)}});
        InterfaceFaults faults;
        switch (c.fault) {
            case Fault::InterfaceSet: local.FailInterfaceSet(true); break;
            case Fault::PathOfB:
                faults.pathFetch = true;
                local.SetFaults(b, COMMAND, faults);
                break;
            case Fault::ProbeOfB:
                faults.probeOpen = true;
                // The fault sits on B's first interface, so the search stops before it reaches B's
                // command collection and the count stays at 1.
                local.SetFaults(b, KEYBOARD, faults);
                break;
            case Fault::ProbeOfOtherVendor:
                faults.probeOpen = true;
                local.SetFaults(other, 0, faults);
                break;
            case Fault::PreparsedOfB:
                // Missing preparsed data ends the search with false once the ids have matched,
                // whereas failing attributes or capabilities only make the interface a non-match
                // and the search goes on.
                faults.noPreparsedData = true;
                local.SetFaults(b, COMMAND, faults);
                break;
            case Fault::PreparsedOfOtherVendor:
                faults.noPreparsedData = true;
                local.SetFaults(other, 0, faults);
                break;
            case Fault::AttributesOfB:
                faults.attributes = true;
                local.SetFaults(b, COMMAND, faults);
                break;
            case Fault::CapsOfB:
                faults.capsFailed = true;
                local.SetFaults(b, COMMAND, faults);
                break;
            // Interface 2 is B's keyboard, so A is already listed. The failure just cuts the list
            // short: the result is true because something was found.
            case Fault::EnumerationAfterA: local.FailEnumerationAt(2); break;
            case Fault::EnumerationAtStart: local.FailEnumerationAt(0); break;
            // With five interfaces numbered 0 to 4, index 5 is the call that would normally report
            // the end of the list.
            case Fault::EnumerationAtEnd: local.FailEnumerationAt(5); break;
        }
        // A count from an earlier search must not survive.
        record.m_nDeviceCount = 7;

        EXPECT_EQ(FindDevice(record, ""), c.result);
        EXPECT_EQ(record.m_nDeviceCount, c.count);
        // The flag goes up as soon as a device is listed, so it is 1 even where the search later
        // returns false.
        EXPECT_EQ(record.m_bConnected, c.count > 0 ? 1 : 0);
        if (c.count >= 1) {
            EXPECT_EQ(record.m_DevicePath[0], local.Path(a, COMMAND));
        }
        if (c.count >= 2) {
            EXPECT_EQ(record.m_DevicePath[1], local.Path(b, COMMAND));
        }
        // A single device is opened only on the regular end of the list.
        bool opens = c.count == 1 && (c.fault == Fault::AttributesOfB || c.fault == Fault::CapsOfB);
        // A count of 1 alone is not enough: the enumeration failure after A returns true with one
        // device listed, yet opens nothing.
        EXPECT_EQ(local.ReadWriteOpens().size(), opens ? 1u : 0u);
        EXPECT_EQ(local.OpenHandleCount(), opens ? 1u : 0u);
        EXPECT_EQ(local.LiveInterfaceSets(), 0u);
    }
}

TEST_F(FindDeviceTest, SingleDeviceThatCannotBeOpenedReadWrite) {
    auto id = AttachGood();
    auto earlier = AttachGood();
    device.SetWorkingHandle(platform.OpenReadWrite(CommandPath(earlier)));
    // Detaching takes this device out of the enumeration, so one match remains and the search
    // tries to open it. The old handle stays open in the record until it is replaced.
    platform.Detach(earlier);
    InterfaceFaults faults;
    faults.openReadWrite = true;
    platform.SetFaults(id, COMMAND, faults);

    // Enumeration does examine the read-write open: the result is false although the device is
    // listed and the flag set. Path mode returns true in the same situation.
    EXPECT_FALSE(FindDevice(device, ""));
    EXPECT_EQ(device.m_nDeviceCount, 1);
    EXPECT_EQ(device.m_bConnected, 1);
    EXPECT_EQ(device.m_DevicePath[0], CommandPath(id));
    // The failed open still replaced the earlier handle, which is now closed.
    auto handle = device.WorkingHandle();
    ASSERT_NE(handle, nullptr);
    EXPECT_FALSE(handle->Valid());
    EXPECT_EQ(platform.OpenHandleCount(), 0u);
    ExpectNothingLeaked();
}

TEST_F(FindDeviceTest, ReplacingTheWorkingHandleClosesThePreviousOne) {
    auto id = AttachGood();
    ASSERT_TRUE(FindDevice(device, ""));
    // Only the raw handle value is kept. Holding the shared owner instead would keep the old
    // handle open, and the count below would be 2.
    auto first = device.WorkingHandle()->Get();
    ASSERT_TRUE(FindDevice(device, ""));
    EXPECT_NE(device.WorkingHandle()->Get(), first);
    EXPECT_EQ(platform.OpenReadWriteHandleCount(), 1u);
    ASSERT_TRUE(FindDevice(device, CommandPath(id)));
    EXPECT_EQ(platform.OpenReadWriteHandleCount(), 1u);
    ExpectNothingLeaked();
}

TEST_F(FindDeviceTest, DestroyingTheRecordClosesTheWorkingHandle) {
    AttachGood();
    {
        CHidDevice record(platform);
        ASSERT_TRUE(FindDevice(record, ""));
        EXPECT_EQ(platform.OpenReadWriteHandleCount(), 1u);
    }
    EXPECT_EQ(platform.OpenHandleCount(), 0u);
    EXPECT_EQ(platform.HandleMisuseCount(), 0u);
}

TEST_F(FindDeviceTest, PathModeListsAndOpensAMatchingInterface) {
    auto a = AttachGood();
    auto b = AttachGood();
    // B goes into slot 0 although it was attached second: path mode lists in the order of the
    // calls, not of the enumeration.
    ASSERT_TRUE(FindDevice(device, CommandPath(b)));
    EXPECT_EQ(device.m_nDeviceCount, 1);
    EXPECT_EQ(device.m_bConnected, 1);
    EXPECT_EQ(device.m_DevicePath[0], CommandPath(b));
    EXPECT_EQ(platform.ReadWriteOpens(), std::vector<std::string>{CommandPath(b)});
    ASSERT_TRUE(FindDevice(device, CommandPath(a)));
    EXPECT_EQ(device.m_nDeviceCount, 2);
    EXPECT_EQ(device.m_DevicePath[1], CommandPath(a));
    EXPECT_TRUE(device.WorkingHandle()->Valid());
    // Opening A has replaced B's handle, so one stays open although two devices are listed.
    EXPECT_EQ(platform.OpenReadWriteHandleCount(), 1u);
    ExpectNothingLeaked();
}

TEST_F(FindDeviceTest, PathModeFailuresLeaveTheRecordUnchanged) {
    struct Case {
        const char* name;
        size_t collection;
        InterfaceFaults faults;
        bool detach;
    };
    InterfaceFaults probe, attributes, preparsed, caps;
    probe.probeOpen = true;
    attributes.attributes = true;
    preparsed.noPreparsedData = true;
    caps.capsFailed = true;
    const Case cases[] = {
        {"keyboard collection", KEYBOARD, {}, false},    {"probe open fails", COMMAND, probe, false},
        {"attributes fail", COMMAND, attributes, false}, {"no preparsed data", COMMAND, preparsed, false},
        {"capabilities fail", COMMAND, caps, false},     {"device gone", COMMAND, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatedPlatform local;
        CHidDevice record(local);
        auto listed = local.Attach(MakeCommandDevice(VID, PID, PAGE, USAGE, nullptr));
        // This search must run before the second device is attached. With two matches nothing
        // would be opened, and there would be no working handle to compare.
        ASSERT_TRUE(FindDevice(record, ""));
        auto handle = record.WorkingHandle();
        // Slot 5 lies beyond the count of 1 and shows that a failed call doesn't tidy the rest of
        // the list either.
        record.m_DevicePath[5] = "stale";

        auto id = local.Attach(MakeCommandDevice(VID, PID, PAGE, USAGE, nullptr));
        // The path is fetched while the device is still attached, because the last case detaches
        // it just below.
        std::string path = local.Path(id, c.collection);
        local.SetFaults(id, c.collection, c.faults);
        if (c.detach) local.Detach(id);

        EXPECT_FALSE(FindDevice(record, path));
        EXPECT_EQ(record.m_nDeviceCount, 1);
        EXPECT_EQ(record.m_bConnected, 1);
        EXPECT_EQ(record.m_DevicePath[0], local.Path(listed, COMMAND));
        EXPECT_TRUE(record.m_DevicePath[1].empty());
        EXPECT_EQ(record.m_DevicePath[5], "stale");
        EXPECT_EQ(record.WorkingHandle(), handle);
        // The one open handle is the working handle from before, so the probe was closed on each
        // way out.
        EXPECT_EQ(local.OpenHandleCount(), 1u);
    }
}

TEST_F(FindDeviceTest, PathModeOpenIsNotExamined) {
    auto id = AttachGood();
    InterfaceFaults faults;
    faults.openReadWrite = true;
    platform.SetFaults(id, COMMAND, faults);
    // True here means matched, not opened: the record gets an owner whose handle is not valid. A
    // caller that needs an open handle has to ask Valid().
    EXPECT_TRUE(FindDevice(device, CommandPath(id)));
    EXPECT_EQ(device.m_bConnected, 1);
    EXPECT_EQ(device.m_nDeviceCount, 1);
    EXPECT_EQ(device.m_DevicePath[0], CommandPath(id));
    ASSERT_NE(device.WorkingHandle(), nullptr);
    EXPECT_FALSE(device.WorkingHandle()->Valid());
    ExpectNothingLeaked();
}

TEST_F(FindDeviceTest, PathModeIgnoresLetterCaseInTheDuplicateTest) {
    auto id = AttachGood();
    ASSERT_TRUE(FindDevice(device, ""));
    std::string upper = Upper(CommandPath(id));
    // Guards the test itself: if the path had no lower-case letters, both spellings would be equal
    // and the call below would prove nothing.
    ASSERT_NE(upper, CommandPath(id));
    EXPECT_TRUE(FindDevice(device, upper));
    EXPECT_EQ(device.m_nDeviceCount, 1);
    EXPECT_TRUE(device.m_DevicePath[1].empty());
    // A duplicate isn't stored again, so the slot keeps the spelling from the enumeration.
    EXPECT_EQ(device.m_DevicePath[0], CommandPath(id));
}

TEST_F(FindDeviceTest, PathModeWithAllTenPlacesTakenOpensButDoesNotList) {
    std::vector<EmulatedPlatform::DeviceId> ids;
    for (int i = 0; i < 11; ++i) ids.push_back(AttachGood());
    ASSERT_TRUE(FindDevice(device, ""));
    ASSERT_EQ(device.m_nDeviceCount, 10);
    platform.ClearRecords();

    // With the count at 10 the next slot number would lie past the array (0 to 9), so listing is
    // skipped. The open and the result don't depend on a free place.
    EXPECT_TRUE(FindDevice(device, CommandPath(ids[10])));
    EXPECT_EQ(device.m_nDeviceCount, 10);
    for (const auto& slot : device.m_DevicePath) EXPECT_NE(slot, CommandPath(ids[10]));
    EXPECT_EQ(platform.ReadWriteOpens(), std::vector<std::string>{CommandPath(ids[10])});
    EXPECT_TRUE(device.WorkingHandle()->Valid());
}

TEST_F(FindDeviceTest, EnumerationKeepsStaleSlotsThatTheDuplicateTestStillFinds) {
    auto a = AttachGood();
    auto b = AttachGood();
    ASSERT_TRUE(FindDevice(device, ""));
    ASSERT_EQ(device.m_nDeviceCount, 2);
    std::string pathB = CommandPath(b);

    platform.Detach(b);
    // The search writes from slot 0 and sets the count to 1; slots beyond that are not touched.
    ASSERT_TRUE(FindDevice(device, ""));
    EXPECT_EQ(device.m_nDeviceCount, 1);
    EXPECT_EQ(device.m_DevicePath[0], CommandPath(a));
    EXPECT_EQ(device.m_DevicePath[1], pathB);  // not emptied

    // B comes back on the same node: the stale slot makes it a duplicate.
    ASSERT_TRUE(platform.Reattach(b));
    ASSERT_EQ(CommandPath(b), pathB);
    // The duplicate test looks at all slots, not just the first m_nDeviceCount, so it finds B in
    // slot 1 and the count stays at 1 with two devices attached.
    EXPECT_TRUE(FindDevice(device, pathB));
    EXPECT_EQ(device.m_nDeviceCount, 1);
    EXPECT_EQ(device.m_DevicePath[1], pathB);
    EXPECT_TRUE(device.m_DevicePath[2].empty());
}

TEST_F(FindDeviceTest, ANewDeviceAfterARemovalTakesTheSlotNumberedByTheCount) {
    // HandleDeviceChange needs a window, so this test uses the window's record and not the
    // fixture's.
    RecordingWindow window(platform);
    CHidDevice& record = window.Device();
    auto a = AttachGood();
    auto b = AttachGood();
    ASSERT_TRUE(FindDevice(record, ""));
    std::string pathA = CommandPath(a), pathB = CommandPath(b);

    platform.Detach(a);
    HandleDeviceChange(record, window, {DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, pathA});
    EXPECT_TRUE(record.m_DevicePath[0].empty());
    EXPECT_EQ(record.m_DevicePath[1], pathB);
    EXPECT_EQ(record.m_nDeviceCount, 1);

    auto c = AttachGood();
    std::string pathC = CommandPath(c);
    // The place comes from the count, not from a search for an empty slot. After the removal the
    // count is 1, so C goes to slot 1 and the count becomes 2, while slot 0 stays empty.
    EXPECT_TRUE(FindDevice(record, pathC));
    EXPECT_EQ(record.m_DevicePath[1], pathC);  // the second device's path is overwritten
    EXPECT_TRUE(record.m_DevicePath[0].empty());
    EXPECT_EQ(record.m_nDeviceCount, 2);
}

TEST(SamePathTest, IgnoresLetterCaseOnly) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // '[' and '{' differ by 0x20, just as 'A' and 'a' do, and so do the bytes 0x89 and 0xa9.
    // Ignoring that one bit would wrongly make these pairs equal; only the letters A to Z may be
    // folded.
    const Case cases[] = {
        {"/dev/hidraw0#HID#vid_0a5c", "/DEV/HIDRAW0#hid#VID_0A5C", true},
        {"abc", "abc", true},
        {"", "", true},
        {"abc", "abd", false},
        {"abc", "abcd", false},
        {"a[", "A{", false},              // '[' and '{' are not a case pair
        {"\xc3\xa9", "\xc3\x89", false},  // non-ASCII bytes compare exactly
        {"x\xc3\xa9y", "X\xc3\xa9Y", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SamePath(c.a, c.b), c.same) << c.a << " / " << c.b;
        // Swapping the arguments catches a comparison that stops at the end of one string: "abc"
        // is a prefix of "abcd", and must differ from either side.
        EXPECT_EQ(SamePath(c.b, c.a), c.same) << c.b << " / " << c.a;
    }
}

}  // namespace
}  // namespace kestrove

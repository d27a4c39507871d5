// SPDX-License-Identifier: MIT
// The Windows HID layer against the HID interfaces the system has: under Wine its own virtual ones
// (vendor 845E). Enumeration, the probe's queries, opens, the buffer call, a read that times out. Wine
// does not refuse a second open of a HID device that the first one shares with nobody, so the busy
// reason is checked through its mapping only. Another Kestrove program is refused through the interface's
// named mutex: the other programs are death tests' children.
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hid/windows/interface_lock.h"
#include "hid/windows/open_error.h"
#include "hid/windows/windows_hid_platform.h"
#include "os/waitable_event.h"

namespace kestrove::winhid {
namespace {

constexpr uint16_t WINE_VENDOR = 0x845E;

std::vector<std::string> Enumerated(HidPlatform& platform, EnumResult& end) {
    std::vector<std::string> paths;
    auto set = platform.GetInterfaceSet();
    end = EnumResult::Failed;
    if (!set) return paths;
    std::string path;
    for (size_t i = 0; i < 64; ++i) {
        path.clear();
        end = set->Enumerate(i, path);
        if (end != EnumResult::Ok) break;
        paths.push_back(path);
    }
    return paths;
}

struct Interface {
    std::string path;
    HidAttributes attributes;
    HidCaps caps;
};

// Wine's own interfaces with their ids and capabilities, read through probe handles.
std::vector<Interface> WineInterfaces(HidPlatform& platform) {
    std::vector<Interface> found;
    EnumResult end;
    for (const std::string& path : Enumerated(platform, end)) {
        const HidHandleOwner probe(platform, platform.OpenProbe(path));
        Interface item{path, {}, {}};
        if (!probe.Valid() || !platform.GetAttributes(probe.Get(), item.attributes)) continue;
        if (item.attributes.VendorID != WINE_VENDOR) continue;
        if (platform.GetCaps(probe.Get(), item.caps) != CapsResult::Ok) continue;
        found.push_back(item);
    }
    return found;
}

TEST(WindowsHid, EnumerationListsInterfacesByIndexAndEnds) {
    WindowsHidPlatform platform;
    EnumResult end;
    const std::vector<std::string> paths = Enumerated(platform, end);
    EXPECT_EQ(end, EnumResult::NoMoreItems);
    ASSERT_FALSE(paths.empty());
    for (const std::string& path : paths) {
        EXPECT_EQ(path.rfind("\\\\?\\", 0), 0u) << path;  // a device interface path
    }
    // A second set sees the same interfaces in the same order.
    EnumResult again;
    EXPECT_EQ(Enumerated(platform, again), paths);
}

TEST(WindowsHid, ProbeReadsWineInterfacesIdsAndCapabilities) {
    WindowsHidPlatform platform;
    const std::vector<Interface> wine = WineInterfaces(platform);
    ASSERT_GE(wine.size(), 1u) << "no interface of vendor 845E";
    for (const Interface& item : wine) {
        EXPECT_NE(item.caps.UsagePage, 0) << item.path;
        EXPECT_NE(item.caps.Usage, 0) << item.path;
        EXPECT_GT(item.caps.InputReportByteLength, 1) << item.path;  // report id byte and data
    }
}

TEST(WindowsHid, QueriesOnAHandleThatIsNotOpenFail) {
    WindowsHidPlatform platform;
    HidAttributes attributes;
    HidCaps caps;
    EXPECT_FALSE(platform.GetAttributes(12345, attributes));
    EXPECT_EQ(platform.GetCaps(12345, caps), CapsResult::NoPreparsedData);
    uint8_t report[8] = {};
    EXPECT_EQ(platform.Read(12345, report, sizeof report, 0), TransferResult::Failed);
    EXPECT_FALSE(platform.SetNumInputBuffers(12345, 64));
}

TEST(WindowsHid, ReadWriteOpenTakesBuffersAndAReadTimesOutCancelled) {
    WindowsHidPlatform platform;
    const std::vector<Interface> wine = WineInterfaces(platform);
    ASSERT_GE(wine.size(), 1u);
    const Interface& item = wine.front();
    const HidHandleOwner device(platform, platform.OpenReadWrite(item.path));
    ASSERT_TRUE(device.Valid()) << item.path << " errno " << platform.LastOpenError();
    EXPECT_EQ(platform.LastOpenError(), 0);
    EXPECT_TRUE(platform.SetNumInputBuffers(device.Get(), 64));
    std::vector<uint8_t> report(item.caps.InputReportByteLength);
    // Nothing moves Wine's virtual devices: each read ends timed out, and the cancelled one leaves the
    // handle fit for the next.
    for (uint32_t limit : {0u, 1u, 20u}) {
        EXPECT_EQ(platform.Read(device.Get(), report.data(), report.size(), limit), TransferResult::TimedOut) << limit;
    }
}

TEST(WindowsHid, AFailedOpenSaysWhyToTheThreadThatAsked) {
    WindowsHidPlatform platform;
    const std::string gone = "\\\\?\\hid#vid_0000&pid_0000#0&00000000&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    EXPECT_EQ(platform.OpenReadWrite(gone), INVALID_HID_HANDLE);
    EXPECT_EQ(platform.OpenProbe(gone), INVALID_HID_HANDLE);
    EXPECT_EQ(platform.LastOpenError(), ENODEV);
    int other = -1;
    std::thread([&] { other = platform.LastOpenError(); }).join();
    EXPECT_EQ(other, 0);
}

TEST(WindowsHid, OpenErrorsBecomeReasonsAUserCanActOn) {
    const struct {
        DWORD error;
        int reason;
    } cases[] = {
        {ERROR_SUCCESS, 0},
        {ERROR_SHARING_VIOLATION, EBUSY},
        {ERROR_ACCESS_DENIED, EACCES},
        {ERROR_FILE_NOT_FOUND, ENODEV},
        {ERROR_DEVICE_NOT_CONNECTED, ENODEV},
        {ERROR_GEN_FAILURE, EIO},
    };
    for (const auto& c : cases) EXPECT_EQ(OpenErrorFromSystem(c.error), c.reason) << c.error;
}

// A death test's child runs the test from its start again: this tells the children that must not hold the
// interface themselves that they are children.
constexpr const char* CHILD_VARIABLE = "KESTROVE_TEST_WINDOWS_HID_CHILD";

bool IsChild() { return std::getenv(CHILD_VARIABLE) != nullptr; }

void MarkChildren(bool on) {
    _putenv_s(CHILD_VARIABLE, on ? "1" : "");
    SetEnvironmentVariableA(CHILD_VARIABLE, on ? "1" : nullptr);
}

// Another program's read/write open: ends with its reason (0 when it opened the interface).
[[noreturn]] void OpenAndExit(const std::string& path) {
    WindowsHidPlatform platform;
    const HidHandleOwner device(platform, platform.OpenReadWrite(path));
    std::exit(device.Valid() ? 0 : platform.LastOpenError());
}

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// One test, so that nothing else opens the interface meanwhile: free for another program, refused to it
// while this one holds it (its letters in any case), shared by this program's own handles, free again
// once the last of them is closed.
TEST(WindowsHid, AnotherProgramIsRefusedAnInterfaceThisOneHoldsOpen) {
    WindowsHidPlatform platform;
    const std::vector<Interface> wine = WineInterfaces(platform);
    ASSERT_GE(wine.size(), 1u);
    const std::string path = wine.front().path;
    EXPECT_EXIT(OpenAndExit(path), ::testing::ExitedWithCode(0), "");

    // Decided once: a child marked for the refusals never holds the interface itself.
    const bool holder = !IsChild();
    std::unique_ptr<HidHandleOwner> held, second;
    if (holder) {
        held = std::make_unique<HidHandleOwner>(platform, platform.OpenReadWrite(path));
        ASSERT_TRUE(held->Valid()) << platform.LastOpenError();
        second = std::make_unique<HidHandleOwner>(platform, platform.OpenReadWrite(Upper(path)));
        EXPECT_TRUE(second->Valid()) << "this program's own second open: " << platform.LastOpenError();
        MarkChildren(true);
    }
    EXPECT_EXIT(OpenAndExit(path), ::testing::ExitedWithCode(EBUSY), "");
    EXPECT_EXIT(OpenAndExit(Upper(path)), ::testing::ExitedWithCode(EBUSY), "");
    if (holder) {
        held.reset();
        EXPECT_TRUE(second->Valid());
    }
    EXPECT_EXIT(OpenAndExit(path), ::testing::ExitedWithCode(EBUSY), "") << "while one handle is left";
    if (holder) {
        second.reset();
        MarkChildren(false);
    }
    EXPECT_EXIT(OpenAndExit(path), ::testing::ExitedWithCode(0), "");
}

TEST(WindowsHid, TheLockNamesComeFromThePathWithoutRegardToCase) {
    const std::string path =
        "\\\\?\\hid#vid_0a5c&pid_4502&col02#8&1f2e3d4c&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    const std::wstring key = InterfaceLockKey(path);
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(InterfaceLockKey(Upper(path)), key);
    EXPECT_NE(InterfaceLockKey(path.substr(0, path.size() - 1) + "1"), key);
    EXPECT_EQ(GlobalLockName(key), L"Global\\Kestrove-Device-" + key);
    EXPECT_EQ(LocalLockName(key), L"Local\\Kestrove-Device-" + key);
    for (wchar_t c : key) EXPECT_TRUE((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'));
}

TEST(WindowsHid, NotificationsStartOnceAndWaitQuietly) {
    WindowsHidPlatform platform;
    const int waitable = platform.StartNotifications();
    ASSERT_NE(waitable, -1);
    EXPECT_EQ(platform.StartNotifications(), waitable);
    EXPECT_FALSE(WaitForWaitable(waitable, 0));
    EXPECT_TRUE(platform.TakeBroadcasts().empty());
}

}  // namespace
}  // namespace kestrove::winhid

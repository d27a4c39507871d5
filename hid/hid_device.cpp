// SPDX-License-Identifier: MIT
#include "hid/hid_device.h"

#include <utility>

namespace kestrove {

void CHidDevice::SetWorkingHandle(HidHandle handle, const std::string& path) {
    // An invalid handle is stored as an owner too: a failed open replaces the previous handle.
    auto owner = std::make_shared<HidHandleOwner>(platform_, handle, path);
    std::shared_ptr<HidHandleOwner> previous = std::atomic_exchange(&m_hDevice, std::move(owner));
    // previous goes here; its handle is closed now unless an exchange still holds a share.
}

std::shared_ptr<HidHandleOwner> CHidDevice::WorkingHandle() { return std::atomic_load(&m_hDevice); }

std::string CHidDevice::WorkingPath() {
    const std::shared_ptr<HidHandleOwner> working = WorkingHandle();
    return working && working->Valid() ? working->Path() : std::string();
}

bool SamePath(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // Only ASCII letters fold. Bytes of UTF-8 sequences are all >= 0x80, so a multibyte character is
    // never split or folded into something else.
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

namespace {

constexpr uint16_t FRAME_LENGTH = 42;  // input and output report length of the command collection

// A query handle, closed on every way out.
class ProbeHandle {
public:
    ProbeHandle(HidPlatform& platform, const std::string& path)
        : platform_(platform), handle_(platform.OpenProbe(path)) {}
    ~ProbeHandle() { Close(); }
    ProbeHandle(const ProbeHandle&) = delete;
    ProbeHandle& operator=(const ProbeHandle&) = delete;

    bool Valid() const { return handle_ != INVALID_HID_HANDLE; }
    HidHandle Get() const { return handle_; }
    void Close() {
        if (handle_ != INVALID_HID_HANDLE) platform_.Close(handle_);
        handle_ = INVALID_HID_HANDLE;
    }

private:
    HidPlatform& platform_;
    HidHandle handle_;
};

enum class Examined {
    Match,
    NoMatch,
    NoPreparsedData,  // ids matched but the preparsed data could not be obtained: ends a search
};

// Attributes, then (for the record's ids only) the capabilities of one probed interface.
Examined Examine(CHidDevice& device, HidPlatform& platform, HidHandle probe) {
    HidAttributes attributes;
    if (!platform.GetAttributes(probe, attributes)) return Examined::NoMatch;
    if (attributes.VendorID != device.m_VendorID || attributes.ProductID != device.m_ProductID)
        return Examined::NoMatch;

    HidCaps caps;
    CapsResult result = platform.GetCaps(probe, caps);
    if (result == CapsResult::NoPreparsedData) return Examined::NoPreparsedData;
    if (result != CapsResult::Ok) return Examined::NoMatch;
    if (caps.UsagePage != device.m_UsagePage || caps.Usage != device.m_Usage) return Examined::NoMatch;
    if (caps.InputReportByteLength != FRAME_LENGTH || caps.OutputReportByteLength != FRAME_LENGTH)
        return Examined::NoMatch;
    return Examined::Match;
}

// Lists a path in slot [count] while there is room.
void ListPath(CHidDevice& device, const std::string& path) {
    int32_t count = device.m_nDeviceCount.load();
    if (count < 0 || count >= MAX_DEVICE_PATHS) return;
    device.m_DevicePath[count] = path;
    device.m_nDeviceCount.store(count + 1);
}

bool EnumerateDevices(CHidDevice& device) {
    HidPlatform& platform = device.Platform();
    device.m_nDeviceCount.store(0);

    std::unique_ptr<HidInterfaceSet> set = platform.GetInterfaceSet();
    if (!set) return false;

    for (size_t index = 0;; ++index) {
        std::string path;
        EnumResult listed = set->Enumerate(index, path);
        if (listed == EnumResult::NoMoreItems) break;
        if (listed == EnumResult::Failed) return device.m_nDeviceCount.load() > 0;
        if (listed != EnumResult::Ok) return false;  // path could not be fetched

        ProbeHandle probe(platform, path);
        if (!probe.Valid()) return false;

        Examined examined = Examine(device, platform, probe.Get());
        if (examined == Examined::NoPreparsedData) return false;
        if (examined == Examined::Match) {
            device.m_bConnected.store(1);
            ListPath(device, path);
        }
    }
    set.reset();

    int32_t count = device.m_nDeviceCount.load();
    if (count == 0) return false;
    if (count >= 2) return true;

    device.SetWorkingHandle(platform.OpenReadWrite(device.m_DevicePath[0]), device.m_DevicePath[0]);
    std::shared_ptr<HidHandleOwner> opened = device.WorkingHandle();
    return opened && opened->Valid();
}

bool ExamineOnePath(CHidDevice& device, const std::string& path) {
    HidPlatform& platform = device.Platform();
    {
        ProbeHandle probe(platform, path);
        if (!probe.Valid()) return false;
        if (Examine(device, platform, probe.Get()) != Examined::Match) return false;
    }

    // The result of this open is not examined: the interface matched, so it counts as connected.
    device.SetWorkingHandle(platform.OpenReadWrite(path), path);
    device.m_bConnected.store(1);

    for (const std::string& listed : device.m_DevicePath)
        if (!listed.empty() && SamePath(listed, path)) return true;
    ListPath(device, path);
    return true;
}

}  // namespace

bool FindDevice(CHidDevice& device, const std::string& path) {
    std::lock_guard<std::recursive_mutex> guard(device.Lock());
    return path.empty() ? EnumerateDevices(device) : ExamineOnePath(device, path);
}

}  // namespace kestrove

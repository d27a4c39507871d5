// SPDX-License-Identifier: MIT
#include "hid/windows/interface_enumeration.h"

#include <vector>

#include "hid/windows/win_handles.h"
#include "os/windows/utf16.h"

namespace kestrove::winhid {

namespace {

// Walks the present HID interfaces by index and yields their device paths. PresentHidInterfaces
// obtains the device set and hands it over to this class, which keeps it for its lifetime. Indexes
// start at 0 and NoMoreItems marks the end; PathFailed concerns a single item, so later indexes
// can still be asked for.
class SetupApiInterfaceSet final : public HidInterfaceSet {
public:
    SetupApiInterfaceSet(InterfaceList set, const GUID& hidClass) : set_(std::move(set)), class_(hidClass) {}

    EnumResult Enumerate(size_t index, std::string& path) override {
        SP_DEVICE_INTERFACE_DATA item{};
        item.cbSize = sizeof item;
        if (!SetupDiEnumDeviceInterfaces(set_.Get(), nullptr, &class_, static_cast<DWORD>(index), &item))
            return GetLastError() == ERROR_NO_MORE_ITEMS ? EnumResult::NoMoreItems : EnumResult::Failed;
        return PathOf(item, path) ? EnumResult::Ok : EnumResult::PathFailed;
    }

private:
    // First the size the detail needs, then the detail with its fixed part's size set.
    bool PathOf(SP_DEVICE_INTERFACE_DATA& item, std::string& path) {
        DWORD needed = 0;
        // With no buffer this call fails by design and only reports the size, so its result is not
        // checked; if needed stays 0, the next line gives up.
        SetupDiGetDeviceInterfaceDetailW(set_.Get(), &item, nullptr, 0, &needed, nullptr);
        if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return false;
        // DWORD-aligned storage for the variable-length record.
        std::vector<DWORD> storage((needed + sizeof(DWORD) - 1) / sizeof(DWORD));
        // The element count is rounded up: 90 bytes give (90 + 3) / 4 = 23 DWORDs, or 92 bytes.
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(set_.Get(), &item, detail, needed, nullptr, nullptr)) return false;
        path = Utf8(detail->DevicePath);
        return !path.empty();
    }

    InterfaceList set_;
    GUID class_;
};

}  // namespace

std::unique_ptr<HidInterfaceSet> PresentHidInterfaces() {
    GUID hidClass;
    HidD_GetHidGuid(&hidClass);
    InterfaceList set(SetupDiGetClassDevsW(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (!set.Valid()) return nullptr;
    return std::make_unique<SetupApiInterfaceSet>(std::move(set), hidClass);
}

}  // namespace kestrove::winhid

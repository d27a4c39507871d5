// SPDX-License-Identifier: MIT
#include "tools/kestrove-bt-peripheral/le_peripheral.h"

#include <time.h>

#include <cstring>

#include "tools/kestrove-bt-peripheral/hog_values.h"

namespace kestrove::btperipheral {

namespace {

constexpr uint64_t RETRY_MS = 500;

uint64_t MonotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000u + uint64_t(t.tv_nsec) / 1000000u;
}

// The "Connected" of a Device1 property dictionary (a{sv}): -1 when it does not say.
int ConnectedIn(sd_bus_message* m) {
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return -1;
    int connected = -1;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        int value = 0;
        if (sd_bus_message_read(m, "s", &key) < 0) return -1;
        if (std::strcmp(key, "Connected") == 0 && sd_bus_message_read(m, "v", "b", &value) >= 0)
            connected = value ? 1 : 0;
        else if (sd_bus_message_skip(m, "v") < 0)
            return -1;
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    return connected;
}

// The "Connected" of a Device1 PropertiesChanged signal: -1 when it does not say.
int ConnectedChanged(sd_bus_message* m) {
    const char* interface = nullptr;
    if (sd_bus_message_read(m, "s", &interface) < 0 || std::strcmp(interface, "org.bluez.Device1") != 0) return -1;
    return ConnectedIn(m);
}

// The path and "Connected" of a Device1 in an InterfacesAdded signal (bluetoothd makes a new host's
// Device1 as it connects, connected already): -1 when it says nothing of a Device1.
int ConnectedAdded(sd_bus_message* m, std::string& path) {
    const char* objectPath = nullptr;
    if (sd_bus_message_read(m, "o", &objectPath) < 0) return -1;
    path = objectPath;
    if (sd_bus_message_enter_container(m, 'a', "{sa{sv}}") < 0) return -1;
    int connected = -1;
    while (sd_bus_message_enter_container(m, 'e', "sa{sv}") > 0) {
        const char* interface = nullptr;
        if (sd_bus_message_read(m, "s", &interface) < 0) return -1;
        if (std::strcmp(interface, "org.bluez.Device1") == 0)
            connected = ConnectedIn(m);
        else if (sd_bus_message_skip(m, "a{sv}") < 0)
            return -1;
        sd_bus_message_exit_container(m);
    }
    return connected;
}

}  // namespace

LePeripheral::LePeripheral(sd_bus* bus, const LeIdentity& identity, HogReports& reports, HidpDevice& device, Logger log)
    : bus_(bus),
      identity_(identity),
      reports_(reports),
      device_(device),
      log_(std::move(log)),
      app_(bus, "/kestrove/peripheral/gatt"),
      advertisement_(bus, identity.adapterPath, identity.name) {
    app_.SetLogger(log_);
    BuildHidService();
    BuildDeviceInformation();
    // No sender in the matches: sd-bus compares it with the signal's unique sender name.
    sd_bus_match_signal(bus_, &match_, nullptr, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                        OnPropertiesChanged, this);
    sd_bus_match_signal(bus_, &added_, nullptr, "/", "org.freedesktop.DBus.ObjectManager", "InterfacesAdded",
                        OnInterfacesAdded, this);
}

LePeripheral::~LePeripheral() {
    sd_bus_slot_unref(match_);
    sd_bus_slot_unref(added_);
}

void LePeripheral::Log(const std::string& line) const {
    if (log_) log_(line);
}

void LePeripheral::BuildHidService() {
    const std::string hid = app_.AddService(UUID_HID_SERVICE);
    const std::vector<uint8_t> map = identity_.reportDescriptor;
    app_.AddCharacteristic(hid, UUID_REPORT_MAP, {"read"}, [map] { return map; });
    app_.AddCharacteristic(hid, UUID_HID_INFORMATION, {"read"}, [] { return HidInformationValue(); });
    // Suspend and exit suspend need nothing done.
    app_.AddCharacteristic(hid, UUID_HID_CONTROL_POINT, {"write-without-response"}, {},
                           [](const std::vector<uint8_t>&) {});
    app_.AddCharacteristic(
        hid, UUID_PROTOCOL_MODE, {"read", "write-without-response"},
        [this] { return std::vector<uint8_t>{protocolMode_}; },
        [this](const std::vector<uint8_t>& v) {
            if (v.size() == 1 && v[0] <= 1) protocolMode_ = v[0];
        });
    AddReport(hid, identity_.keyboardInputId, ReportType::Input);
    AddReport(hid, identity_.commandInputId, ReportType::Input);
    AddReport(hid, identity_.commandOutputId, ReportType::Output);
}

void LePeripheral::AddReport(const std::string& service, uint8_t id, ReportType type) {
    std::string path;
    if (type == ReportType::Input) {
        path = app_.AddCharacteristic(service, UUID_REPORT, {"read", "notify"},
                                      [this, id] { return reports_.Value(id, true); });
        inputPaths_.emplace_back(id, path);
    } else {
        path = app_.AddCharacteristic(
            service, UUID_REPORT, {"read", "write", "write-without-response"},
            [this, id] { return reports_.Value(id, false); },
            [this, id](const std::vector<uint8_t>& v) { reports_.WriteOutput(id, v, MonotonicMs()); });
    }
    app_.AddDescriptor(path, UUID_REPORT_REFERENCE, ReportReferenceValue(id, type));
}

void LePeripheral::BuildDeviceInformation() {
    const std::string info = app_.AddService(UUID_DEVICE_INFORMATION);
    const std::vector<uint8_t> pnp = PnpIdValue(identity_.vendorId, identity_.productId, identity_.version);
    app_.AddCharacteristic(info, UUID_PNP_ID, {"read"}, [pnp] { return pnp; });
}

bool LePeripheral::NotifyInput(uint8_t reportId, const std::vector<uint8_t>& value) {
    for (const auto& [id, path] : inputPaths_)
        if (id == reportId) return app_.Notify(path, value);
    return false;
}

void LePeripheral::Register(uint64_t nowMs) {
    if (registration_ != Registration::No || nowMs < nextTry_) return;
    registration_ = Registration::Asking;
    nextTry_ = nowMs + RETRY_MS;
    std::string error;
    const bool asked = app_.Register(
        identity_.adapterPath,
        [this](const std::string& e) {
            registration_ = e.empty() ? Registration::Done : Registration::No;
            if (e.empty())
                Log("GATT application registered");
            else if (e != lastError_)
                Log("GATT application not registered (yet): " + e);
            lastError_ = e;
        },
        error);
    if (!asked) {
        registration_ = Registration::No;
        Log(error);
    }
}

void LePeripheral::RunDue(uint64_t nowMs) {
    Register(nowMs);
    FollowDevice(nowMs);
}

void LePeripheral::FollowDevice(uint64_t nowMs) {
    if (device_.LinkMustDrop()) {
        advertisement_.Want(false);
        Disconnect();
        device_.LinkDown(nowMs);
    }
    const bool wanted = registration_ == Registration::Done && device_.Running();
    if (wanted && !advertisement_.Advertising() && nowMs >= nextTry_) {
        nextTry_ = nowMs + RETRY_MS;
        advertisement_.Want(true);
    } else if (!wanted) {
        advertisement_.Want(false);
    }
}

void LePeripheral::Disconnect() {
    if (hostPath_.empty()) return;
    Log("drops the link to " + hostPath_);
    sd_bus_call_method_async(bus_, nullptr, "org.bluez", hostPath_.c_str(), "org.bluez.Device1", "Disconnect", nullptr,
                             nullptr, "");
}

void LePeripheral::OnConnected(const std::string& devicePath, bool connected) {
    if (connected && devicePath == hostPath_ && device_.Linked()) return;  // told twice
    Log(devicePath + (connected ? " connected" : " disconnected"));
    if (!connected) {
        if (devicePath == hostPath_) device_.LinkDown(MonotonicMs());
        return;
    }
    hostPath_ = devicePath;
    if (!device_.Running()) {
        Log("a connection while away: dropped");
        Disconnect();
        return;
    }
    device_.LinkUp(MonotonicMs());
}

int LePeripheral::OnPropertiesChanged(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* peripheral = static_cast<LePeripheral*>(self);
    const std::string path = sd_bus_message_get_path(m);
    if (path.rfind(peripheral->identity_.adapterPath + "/dev_", 0) != 0) return 0;
    const int connected = ConnectedChanged(m);
    if (connected >= 0) peripheral->OnConnected(path, connected == 1);
    return 0;
}

int LePeripheral::OnInterfacesAdded(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* peripheral = static_cast<LePeripheral*>(self);
    std::string path;
    const int connected = ConnectedAdded(m, path);
    if (connected == 1 && path.rfind(peripheral->identity_.adapterPath + "/dev_", 0) == 0)
        peripheral->OnConnected(path, true);
    return 0;
}

}  // namespace kestrove::btperipheral

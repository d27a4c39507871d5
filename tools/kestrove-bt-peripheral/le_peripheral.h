// SPDX-License-Identifier: MIT
// The emulated device as an LE HID peripheral (HID over GATT) behind bluetoothd: its GATT application
// (the HID service and the device information) on its controller's adapter, its advertisement while it
// runs, and its link as bluetoothd shows it (the host's Device1 under that adapter). A reboot or a power
// cut takes the advertisement back and drops the link; on its return it advertises again, and the
// host's auto-connect brings it back.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/kestrove-bt-peripheral/gatt_application.h"
#include "tools/kestrove-bt-peripheral/hidp_device.h"
#include "tools/kestrove-bt-peripheral/hog_reports.h"
#include "tools/kestrove-bt-peripheral/hog_values.h"
#include "tools/kestrove-bt-peripheral/le_advertisement.h"

namespace kestrove::btperipheral {

struct LeIdentity {
    std::string adapterPath;  // /org/bluez/hciN of the peripheral's controller
    std::string name;
    std::vector<uint8_t> reportDescriptor;
    uint16_t vendorId = 0, productId = 0, version = 0x0100;
    uint8_t keyboardInputId = 0x01, commandInputId = 0xB1, commandOutputId = 0xB2;
};

class LePeripheral {
public:
    using Logger = std::function<void(const std::string& line)>;

    LePeripheral(sd_bus* bus, const LeIdentity& identity, HogReports& reports, HidpDevice& device, Logger log);
    ~LePeripheral();
    LePeripheral(const LePeripheral&) = delete;
    LePeripheral& operator=(const LePeripheral&) = delete;

    // Registers the application (retried until bluetoothd takes it), follows the device: advertises while
    // it runs, drops the link it must drop. Called after the bus's work and on every due time.
    void RunDue(uint64_t nowMs);
    // A notification of the input report with that id; false when nobody listens.
    bool NotifyInput(uint8_t reportId, const std::vector<uint8_t>& value);

private:
    void BuildHidService();
    void BuildDeviceInformation();
    void AddReport(const std::string& service, uint8_t id, ReportType type);
    void Register(uint64_t nowMs);
    void FollowDevice(uint64_t nowMs);
    void Disconnect();
    void OnConnected(const std::string& devicePath, bool connected);
    static int OnPropertiesChanged(sd_bus_message* m, void* self, sd_bus_error* error);
    static int OnInterfacesAdded(sd_bus_message* m, void* self, sd_bus_error* error);
    void Log(const std::string& line) const;

    sd_bus* bus_;
    LeIdentity identity_;
    HogReports& reports_;
    HidpDevice& device_;
    Logger log_;
    GattApplication app_;
    LeAdvertisement advertisement_;
    sd_bus_slot* match_ = nullptr;
    sd_bus_slot* added_ = nullptr;
    std::vector<std::pair<uint8_t, std::string>> inputPaths_;
    enum class Registration { No, Asking, Done } registration_ = Registration::No;
    uint64_t nextTry_ = 0;
    std::string hostPath_;  // the connected host's Device1, under the adapter
    std::string lastError_;
    uint8_t protocolMode_ = 1;
};

}  // namespace kestrove::btperipheral

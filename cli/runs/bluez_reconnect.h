// SPDX-License-Identifier: MIT
// A rebooted Bluetooth device's way back, as BlueZ sees it: its state while the device run waits for it,
// and one request to connect it once a grace period has passed (at once when it does not reconnect by
// itself). Never pairs, trusts or unblocks. Without BlueZ, or for a device BlueZ does not know, it does nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bluez/bluez_client.h"
#include "cli/runs/device_information.h"
#include "cli/runs/run_record.h"

namespace kestrove::cli {

// How long the device may reconnect by itself before BlueZ is asked to connect it.
constexpr uint32_t RECONNECT_GRACE_MS = 5000;

class BluezReconnect {
public:
    // nodeAddress: the address its HID node gave ("00:1A:7D:DA:71:13"), empty when unknown; reported: the
    // twelve digits the device itself reported. Null client: nothing is done.
    BluezReconnect(std::unique_ptr<bluez::Client> client, const DeviceCriteria& criteria,
                   const std::string& nodeAddress, const std::string& reported);

    // Whether BlueZ knows the device.
    bool Known() const { return client_ != nullptr; }
    // One step of the wait, waitedMs into it: reads the device's state and asks for the connection when
    // it is due. The line to log when it asked, else empty.
    std::string Step(uint32_t waitedMs);
    // What BlueZ knows of the device now, for a run that ends without it; nothing when BlueZ does not know it.
    std::optional<BluetoothRecord> Record();

private:
    std::unique_ptr<bluez::Client> client_;
    bluez::DeviceState device_;
    bool asked_ = false;
};

}  // namespace kestrove::cli

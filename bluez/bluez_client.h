// SPDX-License-Identifier: MIT
// BlueZ over the system bus (sd-bus): the devices it knows, and a request to connect one. Without a
// system bus, without BlueZ or without the right to ask it, there is no client and nothing is said.
// One client belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bluez/device_state.h"

struct sd_bus;
struct sd_bus_slot;

namespace kestrove::bluez {

enum class ConnectReply {
    None,              // not asked, or no answer yet
    Connected,         // BlueZ connected it
    AlreadyConnected,  // it was connected when asked
    InProgress,        // a connection was under way when asked
    Failed,            // BlueZ could not connect it: see error
};

struct ConnectAnswer {
    ConnectReply reply = ConnectReply::None;
    std::string error;  // BlueZ's error name and message for Failed
};

class Client {
public:
    // Null when the system bus cannot be reached. Whether BlueZ answers shows at the first question.
    static std::unique_ptr<Client> Open();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The devices BlueZ knows whose Modalias names these ids. False when BlueZ does not answer.
    bool Devices(uint16_t vendorId, uint16_t productId, std::vector<DeviceState>& devices);
    // One device again by its object path; false when it is gone or BlueZ does not answer.
    bool Read(const std::string& objectPath, DeviceState& device);
    // Asks BlueZ to connect the device (Device1.Connect) without waiting for its answer. False when the
    // request cannot be sent.
    bool StartConnect(const std::string& objectPath);
    // Takes what has arrived on the bus without waiting: the answer to StartConnect once it has come.
    ConnectAnswer TakeConnectAnswer();

private:
    struct BusUnref {
        void operator()(sd_bus* bus) const;
    };
    struct SlotUnref {
        void operator()(sd_bus_slot* slot) const;
    };
    explicit Client(sd_bus* bus) : bus_(bus) {}
    bool ManagedDevices(std::vector<DeviceState>& devices, std::vector<std::string>& modaliases);

    std::unique_ptr<sd_bus, BusUnref> bus_;
    std::unique_ptr<sd_bus_slot, SlotUnref> connectCall_;  // released before the bus
    ConnectAnswer answer_;
};

}  // namespace kestrove::bluez

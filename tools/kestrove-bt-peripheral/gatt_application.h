// SPDX-License-Identifier: MIT
// A GATT application on the system bus for bluetoothd's GattManager1: an object manager at its root, and
// under it GattService1, GattCharacteristic1 and GattDescriptor1 objects whose reads and writes go to
// the functions given. A characteristic that notifies sends its new value as a change of its Value.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrove::btperipheral {

struct GattAttribute {
    using Read = std::function<std::vector<uint8_t>()>;
    using Write = std::function<void(const std::vector<uint8_t>& value)>;

    std::string path;
    std::string uuid;
    std::string parent;              // the service of a characteristic, the characteristic of a descriptor
    std::vector<std::string> flags;  // "read", "write", "write-without-response", "notify"
    Read read;
    Write write;
    bool notifying = false;
    std::vector<uint8_t> value;  // what the Value property shows
};

class GattApplication {
public:
    GattApplication(sd_bus* bus, std::string root);
    ~GattApplication();
    GattApplication(const GattApplication&) = delete;
    GattApplication& operator=(const GattApplication&) = delete;

    // Told when a client turns a characteristic's notifications on or off.
    void SetLogger(std::function<void(const std::string& line)> log) { log_ = std::move(log); }

    // Each returns the new object's path (under the root).
    std::string AddService(uint16_t uuid);
    std::string AddCharacteristic(const std::string& service, uint16_t uuid, std::vector<std::string> flags,
                                  GattAttribute::Read read, GattAttribute::Write write = {});
    std::string AddDescriptor(const std::string& characteristic, uint16_t uuid, std::vector<uint8_t> value);

    // Serves the objects and asks bluetoothd to take the application on adapterPath; done is told
    // bluetoothd's answer (empty when it took it).
    bool Register(const std::string& adapterPath, std::function<void(const std::string& error)> done,
                  std::string& error);
    // Sends value as the characteristic's new value when its client asked for notifications. False
    // when nobody listens or the bus refused it.
    bool Notify(const std::string& characteristic, const std::vector<uint8_t>& value);

private:
    struct Object;
    std::string Add(GattAttribute attribute, const char* prefix);
    static int OnRegistered(sd_bus_message* reply, void* self, sd_bus_error* error);

    sd_bus* bus_;
    std::string root_;
    std::vector<std::unique_ptr<Object>> objects_;
    std::vector<sd_bus_slot*> slots_;
    sd_bus_slot* call_ = nullptr;
    std::function<void(const std::string&)> done_;
    std::function<void(const std::string&)> log_;
    unsigned counts_[3] = {0, 0, 0};
};

}  // namespace kestrove::btperipheral

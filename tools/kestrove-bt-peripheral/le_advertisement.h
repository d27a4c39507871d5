// SPDX-License-Identifier: MIT
// The LE peripheral's advertisement through bluetoothd's LEAdvertisingManager1: connectable, with the
// HID service's UUID, a keyboard's appearance and the device's name. Registered while the device runs,
// taken back while it is away.
#pragma once

#include <systemd/sd-bus.h>

#include <string>

namespace kestrove::btperipheral {

class LeAdvertisement {
public:
    LeAdvertisement(sd_bus* bus, std::string adapterPath, std::string name);
    ~LeAdvertisement();
    LeAdvertisement(const LeAdvertisement&) = delete;
    LeAdvertisement& operator=(const LeAdvertisement&) = delete;

    // Advertises or stops (asks bluetoothd once per change; a refusal is logged by the caller from
    // LastError and asked again on the next call).
    void Want(bool on);
    bool Advertising() const { return state_ == State::On; }
    const std::string& LastError() const { return error_; }

    const std::string& Name() const { return name_; }

private:
    enum class State { Off, Asking, On, Dropping };
    static int OnReply(sd_bus_message* reply, void* self, sd_bus_error* error);
    void Call(const char* method);

    sd_bus* bus_;
    std::string adapter_;
    std::string name_;
    sd_bus_slot* object_ = nullptr;
    sd_bus_slot* call_ = nullptr;
    State state_ = State::Off;
    std::string error_;
};

}  // namespace kestrove::btperipheral

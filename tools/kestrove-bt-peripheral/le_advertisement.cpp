// SPDX-License-Identifier: MIT
#include "tools/kestrove-bt-peripheral/le_advertisement.h"

#include <cstring>

#include "tools/kestrove-bt-peripheral/hog_values.h"

namespace kestrove::btperipheral {

namespace {

constexpr const char* PATH = "/kestrove/peripheral/advertisement";

int Type(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", "peripheral");
}
int Uuids(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "as", 1, "1812");
}
int Appearance(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "q", APPEARANCE_KEYBOARD);
}
int LocalName(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", static_cast<LeAdvertisement*>(self)->Name().c_str());
}
int Release(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

const sd_bus_vtable VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Type", "s", Type, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ServiceUUIDs", "as", Uuids, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Appearance", "q", Appearance, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("LocalName", "s", LocalName, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Release", "", "", Release, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

LeAdvertisement::LeAdvertisement(sd_bus* bus, std::string adapterPath, std::string name)
    : bus_(bus), adapter_(std::move(adapterPath)), name_(std::move(name)) {
    sd_bus_add_object_vtable(bus_, &object_, PATH, "org.bluez.LEAdvertisement1", VTABLE, this);
}

LeAdvertisement::~LeAdvertisement() {
    sd_bus_slot_unref(call_);
    sd_bus_slot_unref(object_);
}

void LeAdvertisement::Call(const char* method) {
    sd_bus_slot_unref(call_);
    call_ = nullptr;
    // bluetoothd reads the advertisement before it answers: the call must not block the bus.
    const bool registering = std::strcmp(method, "RegisterAdvertisement") == 0;
    const int r =
        registering
            ? sd_bus_call_method_async(bus_, &call_, "org.bluez", adapter_.c_str(), "org.bluez.LEAdvertisingManager1",
                                       method, OnReply, this, "oa{sv}", PATH, 0)
            : sd_bus_call_method_async(bus_, &call_, "org.bluez", adapter_.c_str(), "org.bluez.LEAdvertisingManager1",
                                       method, OnReply, this, "o", PATH);
    if (r < 0) {
        error_ = std::string(method) + ": " + std::strerror(-r);
        state_ = registering ? State::Off : State::On;
    }
}

void LeAdvertisement::Want(bool on) {
    if (on && state_ == State::Off) {
        state_ = State::Asking;
        Call("RegisterAdvertisement");
    } else if (!on && state_ == State::On) {
        state_ = State::Dropping;
        Call("UnregisterAdvertisement");
    }
}

int LeAdvertisement::OnReply(sd_bus_message* reply, void* self, sd_bus_error*) {
    auto* ad = static_cast<LeAdvertisement*>(self);
    const sd_bus_error* e = sd_bus_message_get_error(reply);
    if (e) ad->error_ = std::string(e->name) + ": " + (e->message ? e->message : "");
    if (ad->state_ == State::Asking) ad->state_ = e ? State::Off : State::On;
    // Taken back, or bluetoothd no longer knows it: off either way.
    else if (ad->state_ == State::Dropping)
        ad->state_ = State::Off;
    return 0;
}

}  // namespace kestrove::btperipheral

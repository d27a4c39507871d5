// SPDX-License-Identifier: MIT
#include "tools/kestrove-bt-peripheral/profile_registration.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <set>
#include <vector>

namespace kestrove::btperipheral {

namespace {

// org.bluez.Profile1: bluetoothd never hands a server-only profile without channels a connection, and
// Release needs nothing done.
int Ignore(sd_bus_message* message, void*, sd_bus_error*) { return sd_bus_reply_method_return(message, ""); }

// One table serves both objects, since Ignore uses no per-object data. sd-bus keeps a pointer to
// it, so it must live as long as the slots. Without the UNPRIVILEGED flag sd-bus would check the
// caller's privileges before each call.
const sd_bus_vtable PROFILE_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Release", "", "", Ignore, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("NewConnection", "oha{sv}", "", Ignore, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RequestDisconnection", "o", "", Ignore, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

struct ProfileRegistration::Bus {
    sd_bus* bus = nullptr;
    std::vector<sd_bus_slot*> slots;
    std::set<std::string> registered;
    ~Bus() {
        for (sd_bus_slot* slot : slots) sd_bus_slot_unref(slot);
        if (bus) sd_bus_flush_close_unref(bus);
    }
};

// Both are defined here and not in the header, because unique_ptr needs the complete Bus to
// destroy it.
ProfileRegistration::ProfileRegistration() = default;
ProfileRegistration::~ProfileRegistration() = default;

bool ProfileRegistration::Open(std::string& error) {
    auto bus = std::make_unique<Bus>();
    const int r = sd_bus_open_system(&bus->bus);
    if (r < 0) {
        error = std::string("no system bus: ") + std::strerror(-r);
        return false;
    }
    // Set on success only, so after a failed Open the methods Fd, Events and Process still see
    // that there is no bus.
    bus_ = std::move(bus);
    return true;
}

bool ProfileRegistration::Register(const std::string& name, const std::string& uuid, const std::string& recordXml,
                                   std::string& error) {
    // Needs an Open that succeeded: bus_ is used without a check.
    if (bus_->registered.count(name) > 0) return true;
    const std::string path = "/kestrove/peripheral/" + name;
    sd_bus_slot* slot = nullptr;
    // Served before the call below, so the object exists by the time bluetoothd learns its path.
    int r = sd_bus_add_object_vtable(bus_->bus, &slot, path.c_str(), "org.bluez.Profile1", PROFILE_VTABLE, nullptr);
    if (r < 0) {
        error = std::string("cannot serve ") + path + ": " + std::strerror(-r);
        return false;
    }
    sd_bus_error callError = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Blocks until bluetoothd answers. The 5 is the number of dictionary entries that follow, each
    // a key, a type and a value; it must change with them.
    r = sd_bus_call_method(bus_->bus, "org.bluez", "/org/bluez", "org.bluez.ProfileManager1", "RegisterProfile",
                           &callError, &reply, "osa{sv}", path.c_str(), uuid.c_str(), 5, "ServiceRecord", "s",
                           recordXml.c_str(), "Role", "s", "server", "AutoConnect", "b", 0, "RequireAuthentication",
                           "b", 0, "RequireAuthorization", "b", 0);
    sd_bus_message_unref(reply);
    if (r < 0) {
        error = callError.message ? callError.message : std::strerror(-r);
        sd_bus_error_free(&callError);
        // Takes the object off the bus again; otherwise the next try would find its path already
        // in use.
        sd_bus_slot_unref(slot);
        return false;
    }
    bus_->slots.push_back(slot);
    bus_->registered.insert(name);
    return true;
}

// poll skips an entry with a negative descriptor, so -1 can be put in its list.
int ProfileRegistration::Fd() const { return bus_ ? sd_bus_get_fd(bus_->bus) : -1; }

short ProfileRegistration::Events() const {
    const int events = bus_ ? sd_bus_get_events(bus_->bus) : 0;
    return static_cast<short>(events < 0 ? 0 : events);
}

void ProfileRegistration::Process() {
    if (!bus_) return;
    while (sd_bus_process(bus_->bus, nullptr) > 0) {}
}

}  // namespace kestrove::btperipheral

// SPDX-License-Identifier: MIT
#include "bluez/bluez_client.h"

#include <systemd/sd-bus.h>

#include <cstring>

namespace kestrove::bluez {

namespace {

// Asks BlueZ over the system bus for the devices it knows and has it connect one. Each question
// fetches BlueZ's whole object list through ManagedDevices, which walks the nested reply by
// object, interface and property; each reader leaves the message's cursor just past what it read,
// so its caller can go on from there. Devices and Read then pick from that list. A connection runs
// apart from this: StartConnect sends the request and returns, and OnConnectReply stores the
// outcome in the client's answer_ once TakeConnectAnswer processes the bus.
constexpr const char* SERVICE = "org.bluez";
constexpr const char* DEVICE_INTERFACE = "org.bluez.Device1";
constexpr const char* INPUT_INTERFACE = "org.bluez.Input1";
constexpr uint64_t QUESTION_LIMIT_US = 5'000'000;  // BlueZ answers its object list at once when it runs
constexpr uint64_t CONNECT_LIMIT_US = 60'000'000;  // a connection takes a page time-out or several

// A method call's error, freed with it.
struct BusError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~BusError() { sd_bus_error_free(&error); }
};

// A message, released with it.
struct Message {
    sd_bus_message* message = nullptr;
    ~Message() { sd_bus_message_unref(message); }
};

// One property's value of a{sv}; properties of other types are skipped.
int ReadProperty(sd_bus_message* m, const char* interface, DeviceState& device, std::string& modalias) {
    const char* name = nullptr;
    int r = sd_bus_message_read(m, "s", &name);
    if (r < 0) return r;
    char type = 0;
    const char* contents = nullptr;
    // Peeking leaves the cursor where it is; for a variant, contents is the signature of the value
    // inside, which decides how it may be read.
    r = sd_bus_message_peek_type(m, &type, &contents);
    if (r < 0) return r;
    const bool text = contents && !std::strcmp(contents, "s");
    const bool flag = contents && !std::strcmp(contents, "b");
    // The name is already read, so the value must be passed over too: the caller cannot leave the
    // dictionary entry while part of it is unread.
    if (!text && !flag) return sd_bus_message_skip(m, "v");
    const std::string key = name;
    if (text) {
        const char* value = nullptr;
        r = sd_bus_message_read(m, "v", "s", &value);
        if (r < 0) return r;
        // Only ReconnectMode is tied to its interface; the other names are taken from whichever of
        // the two interfaces carries them.
        if (!std::strcmp(interface, INPUT_INTERFACE) && key == "ReconnectMode")
            device.reconnectMode = value;
        else if (key == "Address")
            device.address = value;
        else if (key == "Name")
            device.name = value;
        else if (key == "Modalias")
            modalias = value;
        return 0;
    }
    // sd-bus stores a "b" through an int pointer, so a bool here would be overwritten past its
    // end.
    int value = 0;
    r = sd_bus_message_read(m, "v", "b", &value);
    if (r < 0) return r;
    if (key == "Paired") device.paired = value;
    // bondedKnown is set only when the property is there, which keeps "not bonded" apart from
    // "BlueZ does not say".
    if (key == "Bonded") device.bondedKnown = true, device.bonded = value;
    if (key == "Trusted") device.trusted = value;
    if (key == "Blocked") device.blocked = value;
    if (key == "Connected") device.connected = value;
    return 0;
}

// a{sv} of one interface.
int ReadProperties(sd_bus_message* m, const char* interface, DeviceState& device, std::string& modalias) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return r;
    // Entering gives a positive number for an entry, 0 at the end of the array and a negative
    // number on error, so r has to be looked at again after the loop.
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        if ((r = ReadProperty(m, interface, device, modalias)) < 0) return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

// {oa{sa{sv}}}: one object; hasDevice tells whether it is a Device1.
int ReadObject(sd_bus_message* m, DeviceState& device, std::string& modalias, bool& hasDevice) {
    const char* path = nullptr;
    int r = sd_bus_message_read(m, "o", &path);
    if (r < 0) return r;
    // Set before the interfaces are read, so an object that turns out to be no device has its path
    // here too; the caller drops it by hasDevice.
    device.objectPath = path;
    if ((r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}")) < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
        const char* interface = nullptr;
        if ((r = sd_bus_message_read(m, "s", &interface)) < 0) return r;
        if (!std::strcmp(interface, DEVICE_INTERFACE) || !std::strcmp(interface, INPUT_INTERFACE)) {
            // Once true it stays true, whichever order the interfaces come in. Input1 alone does
            // not make an object a device.
            hasDevice = hasDevice || !std::strcmp(interface, DEVICE_INTERFACE);
            r = ReadProperties(m, interface, device, modalias);
        } else {
            // An interface of no interest is still read past, as the entry can be left only at its
            // end.
            r = sd_bus_message_skip(m, "a{sv}");
        }
        if (r < 0) return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

// The answer to Connect, into the ConnectAnswer given with the call.
int OnConnectReply(sd_bus_message* reply, void* answerPointer, sd_bus_error*) {
    // The pointer is to the client's answer_, so the client must outlive the pending call.
    ConnectAnswer& answer = *static_cast<ConnectAnswer*>(answerPointer);
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    // No error means a normal method return. A call that passes its time limit also arrives here,
    // as an error reply made by sd-bus, and ends as Failed.
    if (!error) {
        answer.reply = ConnectReply::Connected;
        return 0;
    }
    const std::string name = error->name ? error->name : "";
    if (name == "org.bluez.Error.AlreadyConnected")
        answer.reply = ConnectReply::AlreadyConnected;
    else if (name == "org.bluez.Error.InProgress")
        answer.reply = ConnectReply::InProgress;
    else
        answer.reply = ConnectReply::Failed;
    // Filled for all three error outcomes: name "E" with message "m" gives "E: m", and without a
    // message just "E".
    answer.error = name + (error->message ? std::string(": ") + error->message : std::string());
    return 0;
}

}  // namespace

// Flushes what is still queued before closing the connection and dropping the reference.
void Client::BusUnref::operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
// Releasing the slot of a call still pending cancels its callback, so OnConnectReply no longer
// runs for it.
void Client::SlotUnref::operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }

std::unique_ptr<Client> Client::Open() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return nullptr;
    std::unique_ptr<Client> client(new Client(bus));
    // The default for calls that name no limit of their own, such as GetManagedObjects; Connect
    // passes its longer one.
    sd_bus_set_method_call_timeout(bus, QUESTION_LIMIT_US);
    return client;
}

Client::~Client() = default;

// Appends one entry to each vector per device, so modaliases[i] belongs to devices[i], with an
// empty string where BlueZ gave none. On failure the vectors may hold part of the list, which is
// why the callers pass local ones.
bool Client::ManagedDevices(std::vector<DeviceState>& devices, std::vector<std::string>& modaliases) {
    BusError error;
    Message reply;
    if (sd_bus_call_method(bus_.get(), SERVICE, "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects",
                           &error.error, &reply.message, "") < 0)
        return false;
    sd_bus_message* m = reply.message;
    int r = sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}");
    if (r < 0) return false;
    while ((r = sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}")) > 0) {
        DeviceState device;
        std::string modalias;
        bool hasDevice = false;
        if (ReadObject(m, device, modalias, hasDevice) < 0 || sd_bus_message_exit_container(m) < 0) return false;
        if (!hasDevice) continue;
        devices.push_back(device);
        modaliases.push_back(modalias);
    }
    // 0 is the normal end of the list, so an empty list counts as success.
    return r >= 0;
}

bool Client::Devices(uint16_t vendorId, uint16_t productId, std::vector<DeviceState>& devices) {
    std::vector<DeviceState> all;
    std::vector<std::string> modaliases;
    if (!ManagedDevices(all, modaliases)) return false;
    // Cleared only once the list has arrived: after a failure the caller's vector is as it was.
    devices.clear();
    for (size_t i = 0; i < all.size(); ++i)
        if (ModaliasMatches(modaliases[i], vendorId, productId)) devices.push_back(all[i]);
    return true;
}

// Fetches the full list again and looks for an exact path; device is written only when it is
// found.
bool Client::Read(const std::string& objectPath, DeviceState& device) {
    std::vector<DeviceState> all;
    std::vector<std::string> modaliases;
    if (!ManagedDevices(all, modaliases)) return false;
    for (const DeviceState& known : all)
        if (known.objectPath == objectPath) {
            device = known;
            return true;
        }
    return false;
}

bool Client::StartConnect(const std::string& objectPath) {
    Message call;
    if (sd_bus_message_new_method_call(bus_.get(), &call.message, SERVICE, objectPath.c_str(), DEVICE_INTERFACE,
                                       "Connect") < 0)
        return false;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_call_async(bus_.get(), &slot, call.message, &OnConnectReply, &answer_, CONNECT_LIMIT_US) < 0)
        return false;
    // The client now owns the slot, which keeps the call alive. A slot from an earlier
    // StartConnect is released here, and its answer is then no longer delivered.
    connectCall_.reset(slot);
    // Sent now, not at the next question: BlueZ starts connecting while the caller sleeps.
    return sd_bus_flush(bus_.get()) >= 0;
}

ConnectAnswer Client::TakeConnectAnswer() {
    // Each call of sd_bus_process handles at most one message; 0 when nothing more is there.
    while (sd_bus_process(bus_.get(), nullptr) > 0) {}
    // A copy; answer_ keeps its value, so asking again gives the same answer until another reply
    // comes.
    return answer_;
}

}  // namespace kestrove::bluez

// SPDX-License-Identifier: MIT
#include "tools/kestrove-bt-peripheral/gatt_application.h"

#include <cstring>

#include "tools/kestrove-bt-peripheral/hog_values.h"

namespace kestrove::btperipheral {

namespace {

// Publishes GATT services, characteristics and descriptors as D-Bus objects and registers them
// with bluetoothd. AddService, AddCharacteristic and AddDescriptor fill in an attribute; Add then
// gives it a path and binds it to a vtable whose callbacks get its Object back as userdata. A
// child's path is built on its parent's, so parents are added first. Register sends an
// asynchronous call whose answer OnRegistered passes on. Reads and writes go to the attribute's
// functions, while StartNotify and StopNotify set the flag Notify checks before it signals a new
// value.
constexpr const char* CHARACTERISTIC = "org.bluez.GattCharacteristic1";

int Fail(sd_bus_error* error, const char* name, const char* text) { return sd_bus_error_set(error, name, text); }

// The "offset" of a read's options (0 when absent).
int ReadOffset(sd_bus_message* m, uint16_t& offset) {
    offset = 0;
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return r;
    // Entering a dictionary entry gives a positive result, 0 at the end of the array and a
    // negative one on error; the last line of the function tells the latter two apart.
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
        // Values under other keys must be skipped, not left unread: sd-bus refuses to leave a
        // container that still has unread content.
        if (std::strcmp(key, "offset") == 0)
            r = sd_bus_message_read(m, "v", "q", &offset);
        else
            r = sd_bus_message_skip(m, "v");
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

// Each step runs only if the one before succeeded, so r keeps the first error and every path
// reaches the unref, which accepts null. With a null bus, sd_bus_send uses the bus the message
// belongs to.
int ReplyBytes(sd_bus_message* call, const std::vector<uint8_t>& value) {
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(call, &reply);
    if (r >= 0) r = sd_bus_message_append_array(reply, 'y', value.data(), value.size());
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

}  // namespace

// The userdata of the vtable callbacks. sd-bus keeps its address, so the object must not move:
// objects_ holds it by unique_ptr, and growth of that vector moves only the pointers.
struct GattApplication::Object {
    GattAttribute attribute;
    GattApplication* app = nullptr;

    static Object& Of(void* userdata) { return *static_cast<Object*>(userdata); }

    // Calls the read function afresh for each request and does not touch the stored value behind
    // the Value property. Options that cannot be parsed get the same NotPermitted error as an
    // attribute without a read function.
    static int ReadValue(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        const GattAttribute& a = Of(userdata).attribute;
        uint16_t offset = 0;
        if (ReadOffset(m, offset) < 0 || !a.read) return Fail(error, "org.bluez.Error.NotPermitted", "not readable");
        return ReplyBytes(m, ValueFrom(a.read(), offset));
    }

    static int WriteValue(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        const GattAttribute& a = Of(userdata).attribute;
        const void* data = nullptr;
        size_t size = 0;
        if (sd_bus_message_read_array(m, 'y', &data, &size) < 0 || !a.write)
            return Fail(error, "org.bluez.Error.NotPermitted", "not writable");
        const auto* bytes = static_cast<const uint8_t*>(data);
        // data points into the message's own memory, so the bytes are copied into a vector for the
        // handler. The handler runs before the reply, so the client sees success only once it has
        // returned.
        a.write(std::vector<uint8_t>(bytes, bytes + size));
        return sd_bus_reply_method_return(m, "");
    }

    // Shared by StartNotify and StopNotify. A repeated call in the same state is answered but
    // neither logged nor signalled.
    static int SetNotifying(sd_bus_message* m, void* userdata, bool on) {
        Object& o = Of(userdata);
        if (o.attribute.notifying != on) {
            // Set before the signal is emitted, because sd-bus fetches the new value through the
            // Notifying getter while it builds the signal.
            o.attribute.notifying = on;
            if (o.app->log_) o.app->log_(o.attribute.path + (on ? ": notifications on" : ": notifications off"));
            sd_bus_emit_properties_changed(sd_bus_message_get_bus(m), o.attribute.path.c_str(), CHARACTERISTIC,
                                           "Notifying", nullptr);
        }
        return sd_bus_reply_method_return(m, "");
    }
    static int StartNotify(sd_bus_message* m, void* userdata, sd_bus_error*) { return SetNotifying(m, userdata, true); }
    static int StopNotify(sd_bus_message* m, void* userdata, sd_bus_error*) { return SetNotifying(m, userdata, false); }

    // One getter for three properties: UUID is sent as a string, while Service and Characteristic
    // are both the parent's path, sent as an object path.
    static int String(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
                      sd_bus_error*) {
        const GattAttribute& a = Of(userdata).attribute;
        const bool isUuid = std::strcmp(property, "UUID") == 0;
        return sd_bus_message_append(reply, isUuid ? "s" : "o", isUuid ? a.uuid.c_str() : a.parent.c_str());
    }
    static int True(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
        // sd-bus takes a "b" argument as an int, not a C++ bool.
        return sd_bus_message_append(reply, "b", 1);
    }
    static int Notifying(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                         sd_bus_error*) {
        return sd_bus_message_append(reply, "b", Of(userdata).attribute.notifying ? 1 : 0);
    }
    // Shows the stored value without calling the read function. A characteristic's is empty until
    // the first Notify; a descriptor's is set when it is added.
    static int Value(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                     sd_bus_error*) {
        const std::vector<uint8_t>& v = Of(userdata).attribute.value;
        return sd_bus_message_append_array(reply, 'y', v.data(), v.size());
    }
    static int Flags(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                     sd_bus_error*) {
        int r = sd_bus_message_open_container(reply, 'a', "s");
        for (const std::string& flag : Of(userdata).attribute.flags)
            if (r >= 0) r = sd_bus_message_append(reply, "s", flag.c_str());
        return r < 0 ? r : sd_bus_message_close_container(reply);
    }

    // The three kinds of object, as bluetoothd reads them: 0 a service, 1 a characteristic, 2 a descriptor.
    static const sd_bus_vtable* Vtable(int kind) {
        // The tables are static because sd-bus keeps a pointer to them for as long as the object
        // is registered.
        static const sd_bus_vtable service[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_PROPERTY("UUID", "s", String, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("Primary", "b", True, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_VTABLE_END,
        };
        // Value and Notifying carry the EMITS_CHANGE flag because sd_bus_emit_properties_changed
        // rejects properties declared without a change signal. UNPRIVILEGED lets callers without
        // special rights use the methods on the system bus.
        static const sd_bus_vtable characteristic[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_PROPERTY("UUID", "s", String, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("Service", "o", String, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("Flags", "as", Flags, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("Value", "ay", Value, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
            SD_BUS_PROPERTY("Notifying", "b", Notifying, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
            SD_BUS_METHOD("ReadValue", "a{sv}", "ay", ReadValue, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("WriteValue", "aya{sv}", "", WriteValue, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("StartNotify", "", "", StartNotify, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("StopNotify", "", "", StopNotify, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        static const sd_bus_vtable descriptor[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_PROPERTY("UUID", "s", String, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("Characteristic", "o", String, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("Flags", "as", Flags, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("Value", "ay", Value, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_METHOD("ReadValue", "a{sv}", "ay", ReadValue, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("WriteValue", "aya{sv}", "", WriteValue, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        return kind == 0 ? service : kind == 1 ? characteristic : descriptor;
    }
};

// The bus pointer is stored without taking a reference, so the caller keeps the bus alive while it
// uses this object.
GattApplication::GattApplication(sd_bus* bus, std::string root) : bus_(bus), root_(std::move(root)) {}

// The slots go first, while objects_ still exists, so sd-bus drops its pointers to the Objects
// before they are freed. Releasing call_ also cancels a registration still waiting for its answer,
// whose callback holds this.
GattApplication::~GattApplication() {
    sd_bus_slot_unref(call_);
    for (sd_bus_slot* slot : slots_) sd_bus_slot_unref(slot);
}

std::string GattApplication::Add(GattAttribute attribute, const char* prefix) {
    auto object = std::make_unique<Object>();
    object->attribute = std::move(attribute);
    object->app = this;
    // Refers into the heap-allocated Object, so it stays valid for the return after the unique_ptr
    // has moved into objects_.
    std::string& path = object->attribute.path;
    // The first letter of the prefix picks the kind: "service" is 0, "char" is 1 and "desc" is 2.
    // The same number indexes the interface, the counter and the vtable.
    const int kind = prefix[0] == 's' ? 0 : prefix[0] == 'c' ? 1 : 2;
    const char* interfaces[] = {"org.bluez.GattService1", CHARACTERISTIC, "org.bluez.GattDescriptor1"};
    // Counters run per kind over the whole application, not per parent. With root "/app", the
    // first service is "/app/service0" and its first two characteristics end in "char0" and
    // "char1"; the first one under "/app/service1" is then "/app/service1/char2".
    const unsigned index = counts_[kind]++;
    path = (object->attribute.parent.empty() ? root_ : object->attribute.parent) + "/" + prefix + std::to_string(index);
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object_vtable(bus_, &slot, path.c_str(), interfaces[kind], Object::Vtable(kind), object.get()) >= 0)
        slots_.push_back(slot);
    objects_.push_back(std::move(object));
    return path;
}

std::string GattApplication::AddService(uint16_t uuid) {
    GattAttribute a;
    a.uuid = UuidText(uuid);
    return Add(std::move(a), "service");
}

std::string GattApplication::AddCharacteristic(const std::string& service, uint16_t uuid,
                                               std::vector<std::string> flags, GattAttribute::Read read,
                                               GattAttribute::Write write) {
    GattAttribute a;
    a.uuid = UuidText(uuid);
    a.parent = service;
    a.flags = std::move(flags);
    a.read = std::move(read);
    a.write = std::move(write);
    return Add(std::move(a), "char");
}

std::string GattApplication::AddDescriptor(const std::string& characteristic, uint16_t uuid,
                                           std::vector<uint8_t> value) {
    GattAttribute a;
    a.uuid = UuidText(uuid);
    a.parent = characteristic;
    a.flags = {"read"};
    // The value is kept twice: here for the Value property, and in the lambda for ReadValue. No
    // write function is set, so WriteValue answers NotPermitted.
    a.value = value;
    a.read = [value] { return value; };
    return Add(std::move(a), "desc");
}

bool GattApplication::Register(const std::string& adapterPath, std::function<void(const std::string&)> done,
                               std::string& error) {
    sd_bus_slot* manager = nullptr;
    // The object manager lets bluetoothd list everything below the root in one call.
    int r = sd_bus_add_object_manager(bus_, &manager, root_.c_str());
    if (r >= 0) slots_.push_back(manager);
    done_ = std::move(done);
    // bluetoothd reads the objects before it answers: the call must not block the bus.
    if (r >= 0)
        r = sd_bus_call_method_async(bus_, &call_, "org.bluez", adapterPath.c_str(), "org.bluez.GattManager1",
                                     "RegisterApplication", OnRegistered, this, "oa{sv}", root_.c_str(), 0);
    // Covers only a failure to set up or send the call. A refusal by bluetoothd arrives later,
    // through done.
    if (r < 0) error = std::string("cannot register the GATT application: ") + std::strerror(-r);
    return r >= 0;
}

// Turns the answer into one string: empty on success, otherwise the error name and its message,
// which may be absent.
int GattApplication::OnRegistered(sd_bus_message* reply, void* self, sd_bus_error*) {
    auto* app = static_cast<GattApplication*>(self);
    const sd_bus_error* e = sd_bus_message_get_error(reply);
    if (app->done_) app->done_(e ? std::string(e->name) + ": " + (e->message ? e->message : "") : std::string());
    return 0;
}

bool GattApplication::Notify(const std::string& characteristic, const std::vector<uint8_t>& value) {
    for (auto& object : objects_) {
        GattAttribute& a = object->attribute;
        if (a.path != characteristic) continue;
        // Stored before the check of notifying, so the Value property is current even when no
        // signal goes out.
        a.value = value;
        if (!a.notifying) return false;
        // Only the property's name is passed; sd-bus reads the bytes through the Value getter,
        // hence the assignment above has to come first.
        return sd_bus_emit_properties_changed(bus_, a.path.c_str(), CHARACTERISTIC, "Value", nullptr) >= 0;
    }
    return false;
}

}  // namespace kestrove::btperipheral

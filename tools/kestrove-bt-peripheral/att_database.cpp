// SPDX-License-Identifier: MIT
#include "tools/kestrove-bt-peripheral/att_database.h"

namespace kestrove::btperipheral {

namespace {

AttValue Le16(uint16_t value) { return {uint8_t(value & 0xFF), uint8_t(value >> 8)}; }

}  // namespace

uint16_t AttDatabase::Add(Attribute attribute) {
    // Handles are the index plus one, so the first attribute gets 1 and Find can index directly.
    // This holds only while nothing is removed or reordered.
    attribute.handle = uint16_t(attributes_.size() + 1);
    attribute.groupEnd = attribute.handle;
    attributes_.push_back(std::move(attribute));
    // Stretches the current service's group over the new attribute. Until AddService has run,
    // service_ is SIZE_MAX and no group is touched.
    if (service_ < attributes_.size()) attributes_[service_].groupEnd = attributes_.back().handle;
    return attributes_.back().handle;
}

uint16_t AttDatabase::AddService(uint16_t uuid) {
    Attribute service;
    service.type = UUID_PRIMARY_SERVICE;
    service.value = Le16(uuid);
    // Set before Add, so that Add sees the new service as current and stops extending the previous
    // one.
    service_ = attributes_.size();
    return Add(std::move(service));
}

uint16_t AttDatabase::AddCharacteristic(uint16_t uuid, uint8_t properties, Attribute::Read read,
                                        Attribute::Write write) {
    // Foretells the value's handle, since the declaration must contain it: with one attribute
    // present, the declaration becomes 2, the value 3 and a configuration 4. Nothing may be added
    // between declaration and value.
    const uint16_t valueHandle = uint16_t(attributes_.size() + 2);
    Attribute declaration;
    declaration.type = UUID_CHARACTERISTIC;
    declaration.value = {properties};
    for (uint16_t part : {valueHandle, uuid}) {
        const AttValue bytes = Le16(part);
        declaration.value.insert(declaration.value.end(), bytes.begin(), bytes.end());
    }
    Add(std::move(declaration));

    Attribute value;
    value.type = uuid;
    value.read = std::move(read);
    value.readable = (properties & PROP_READ) != 0;
    if (properties & (PROP_WRITE | PROP_WRITE_WITHOUT_RESPONSE)) value.write = std::move(write);
    Add(std::move(value));

    if (properties & PROP_NOTIFY) {
        Attribute configuration;
        configuration.type = UUID_CLIENT_CONFIGURATION;
        Add(std::move(configuration));  // its value is the server's, per client
    }
    return valueHandle;
}

uint16_t AttDatabase::AddDescriptor(uint16_t uuid, AttValue value) {
    Attribute descriptor;
    descriptor.type = uuid;
    descriptor.value = std::move(value);
    return Add(std::move(descriptor));
}

const Attribute* AttDatabase::Find(uint16_t handle) const {
    // Handle 0 is never assigned. The returned pointer goes into the vector, so a later Add may
    // invalidate it.
    if (handle == 0 || handle > attributes_.size()) return nullptr;
    return &attributes_[handle - 1];
}

}  // namespace kestrove::btperipheral

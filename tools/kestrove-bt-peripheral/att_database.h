// SPDX-License-Identifier: MIT
// The attribute table an ATT server serves: services, characteristics (declaration, value and, for one
// that notifies, its client characteristic configuration) and descriptors, numbered from handle 1 in
// the order they are added. Only 16-bit UUIDs. Values are fixed or read through a function; a value is
// writable when it has a write function.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace kestrove::btperipheral {

// Attribute types of the table's structure.
constexpr uint16_t UUID_PRIMARY_SERVICE = 0x2800;
constexpr uint16_t UUID_SECONDARY_SERVICE = 0x2801;
constexpr uint16_t UUID_INCLUDE = 0x2802;
constexpr uint16_t UUID_CHARACTERISTIC = 0x2803;
constexpr uint16_t UUID_CLIENT_CONFIGURATION = 0x2902;

// Characteristic properties.
constexpr uint8_t PROP_READ = 0x02;
constexpr uint8_t PROP_WRITE_WITHOUT_RESPONSE = 0x04;
constexpr uint8_t PROP_WRITE = 0x08;
constexpr uint8_t PROP_NOTIFY = 0x10;

using AttValue = std::vector<uint8_t>;

struct Attribute {
    using Read = std::function<AttValue()>;
    using Write = std::function<void(const AttValue& value)>;

    uint16_t handle = 0;
    uint16_t type = 0;
    AttValue value;         // a fixed value, when there is no read function
    Read read;              // the current value
    Write write;            // writable when set
    bool readable = true;   // a value without PROP_READ is not
    uint16_t groupEnd = 0;  // a service: the last handle of its group; else its own handle

    AttValue Value() const { return read ? read() : value; }
};

class AttDatabase {
public:
    // Each returns its handle: the service declaration's, the characteristic value's, the descriptor's.
    uint16_t AddService(uint16_t uuid);
    // A characteristic that notifies gets its client characteristic configuration descriptor right after
    // its value. Read without PROP_READ makes the value unreadable; write needs PROP_WRITE or
    // PROP_WRITE_WITHOUT_RESPONSE.
    uint16_t AddCharacteristic(uint16_t uuid, uint8_t properties, Attribute::Read read, Attribute::Write write = {});
    uint16_t AddDescriptor(uint16_t uuid, AttValue value);

    const std::vector<Attribute>& Attributes() const { return attributes_; }
    // The attribute at that handle; null when there is none.
    const Attribute* Find(uint16_t handle) const;
    uint16_t LastHandle() const { return uint16_t(attributes_.size()); }

private:
    uint16_t Add(Attribute attribute);

    std::vector<Attribute> attributes_;
    size_t service_ = SIZE_MAX;  // the index of the service being filled
};

}  // namespace kestrove::btperipheral

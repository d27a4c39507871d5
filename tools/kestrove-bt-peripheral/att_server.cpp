// SPDX-License-Identifier: MIT
#include "tools/kestrove-bt-peripheral/att_server.h"

#include <algorithm>

namespace kestrove::btperipheral {

namespace {

using Pdu = std::vector<uint8_t>;

constexpr uint8_t ATT_COMMAND_FLAG = 0x40;
constexpr uint8_t ATT_HANDLE_VALUE_CFM = 0x1E;
constexpr uint16_t NOTIFICATIONS_ON = 0x0001;
constexpr size_t MAX_VALUE = 512;
constexpr uint8_t UUID16_FORMAT = 0x01;

uint16_t Le16At(const Pdu& pdu, size_t at) { return uint16_t(pdu[at] | (pdu[at + 1] << 8)); }

void PutLe16(Pdu& out, uint16_t value) {
    out.push_back(uint8_t(value & 0xFF));
    out.push_back(uint8_t(value >> 8));
}

// Five bytes: the error opcode, the request it answers, the handle (low byte first) and the code.
// Callers pass handle 0 when the request was rejected before a handle was read from it.
Pdu Error(uint8_t request, uint16_t handle, uint8_t code) {
    Pdu error{ATT_ERROR_RSP, request};
    PutLe16(error, handle);
    error.push_back(code);
    return error;
}

// A UUID of a request (2 or 16 bytes) as a 16-bit one; false for a 128-bit UUID outside the base.
bool Uuid16(const Pdu& pdu, size_t at, uint16_t& uuid) {
    static const uint8_t BASE[12] = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80, 0x00, 0x10, 0x00, 0x00};
    // Expects exactly 2 or 16 bytes from at; Dispatch has checked the request's size (7 or 21)
    // before calling.
    const size_t size = pdu.size() - at;
    if (size == 2) {
        uuid = Le16At(pdu, at);
        return true;
    }
    // UUIDs arrive low byte first, so the base's twelve fixed bytes come first, the 16-bit value
    // sits at bytes 12 and 13, and the top two bytes must be zero.
    if (!std::equal(BASE, BASE + 12, pdu.begin() + std::ptrdiff_t(at)) || pdu[at + 14] || pdu[at + 15]) return false;
    uuid = Le16At(pdu, at + 12);
    return true;
}

void Append(Pdu& out, const AttValue& value, size_t most) {
    out.insert(out.end(), value.begin(), value.begin() + std::ptrdiff_t(std::min(value.size(), most)));
}

}  // namespace

// Every link starts again at the default MTU, while the notification settings outlive a disconnect
// as long as the same client string comes back. Another client starts with all of them off.
void AttServer::StartLink(const std::string& client) {
    mtu_ = ATT_DEFAULT_MTU;
    if (client != client_) configurations_.clear();
    client_ = client;
}

Pdu AttServer::Handle(const Pdu& pdu) {
    if (pdu.empty()) return {};
    // Only requests are answered (their opcodes are even): not commands, not even with an error, and not
    // a confirmation or anything a server sends.
    const uint8_t op = pdu[0];
    // A write command runs for its effect only: its opcode carries the command flag, so the next
    // line returns nothing and the response or error from Dispatch is dropped.
    if (op == ATT_WRITE_CMD) Dispatch(pdu);
    if ((op & ATT_COMMAND_FLAG) || (op & 1) || op == ATT_HANDLE_VALUE_CFM) return {};
    return Dispatch(pdu);
}

Pdu AttServer::Dispatch(const Pdu& pdu) {
    const uint8_t op = pdu[0];
    const size_t size = pdu.size();
    const bool ranged = op == ATT_FIND_INFORMATION_REQ || op == ATT_FIND_BY_TYPE_VALUE_REQ ||
                        op == ATT_READ_BY_TYPE_REQ || op == ATT_READ_BY_GROUP_TYPE_REQ;
    if (ranged) {
        // Opcode and handle range take 5 bytes. Find by type value adds a 2-byte type and a value
        // that may be empty; the two read requests add a UUID of 2 or 16 bytes.
        const bool sized = op == ATT_FIND_INFORMATION_REQ     ? size == 5
                           : op == ATT_FIND_BY_TYPE_VALUE_REQ ? size >= 7
                                                              : size == 7 || size == 21;
        if (!sized) return Error(op, 0, ATT_ERR_INVALID_PDU);
        const uint16_t start = Le16At(pdu, 1), end = Le16At(pdu, 3);
        // With this check done once here, the range handlers can rely on 1 <= start <= end. An end
        // beyond the last handle is fine, as they just run out of attributes.
        if (start == 0 || start > end) return Error(op, start, ATT_ERR_INVALID_HANDLE);
        if (op == ATT_FIND_INFORMATION_REQ) return FindInformation(start, end);
        if (op == ATT_FIND_BY_TYPE_VALUE_REQ) return FindByTypeValue(pdu, start, end);
        uint16_t type = 0;
        // Types in the table are all 16-bit, so a UUID that can't be shortened matches none of
        // them.
        if (!Uuid16(pdu, 5, type)) return Error(op, start, ATT_ERR_ATTRIBUTE_NOT_FOUND);
        return op == ATT_READ_BY_TYPE_REQ ? ReadByType(type, start, end) : ReadByGroupType(type, start, end);
    }
    switch (op) {
        case ATT_EXCHANGE_MTU_REQ: return ExchangeMtu(pdu);
        case ATT_READ_REQ: return Read(pdu, false);
        case ATT_READ_BLOB_REQ: return Read(pdu, true);
        case ATT_WRITE_REQ:
        case ATT_WRITE_CMD: return Write(pdu);
        default: return Error(op, 0, ATT_ERR_REQUEST_NOT_SUPPORTED);
    }
}

Pdu AttServer::ExchangeMtu(const Pdu& pdu) {
    if (pdu.size() != 3) return Error(pdu[0], 0, ATT_ERR_INVALID_PDU);
    // A client value below the default is raised to it, then the smaller of both sides applies.
    // The answer carries this server's own receive MTU, not the result: a client offering 100 to a
    // server with 200 is told 200, and mtu_ becomes 100.
    const uint16_t clientMtu = std::max(Le16At(pdu, 1), ATT_DEFAULT_MTU);
    mtu_ = std::min(clientMtu, receiveMtu_);
    Pdu answer{ATT_EXCHANGE_MTU_RSP};
    PutLe16(answer, receiveMtu_);
    return answer;
}

Pdu AttServer::FindInformation(uint16_t start, uint16_t end) {
    Pdu answer{ATT_FIND_INFORMATION_RSP, UUID16_FORMAT};
    for (const Attribute& a : database_.Attributes()) {
        if (a.handle < start || a.handle > end) continue;
        // Stops at the last whole pair that fits: at an MTU of 23, five pairs make 22 bytes. The
        // client asks for the rest with a higher start handle.
        if (answer.size() + 4 > mtu_) break;
        PutLe16(answer, a.handle);
        PutLe16(answer, a.type);
    }
    // Only the opcode and format byte are there, so nothing was in the range.
    if (answer.size() == 2) return Error(ATT_FIND_INFORMATION_REQ, start, ATT_ERR_ATTRIBUTE_NOT_FOUND);
    return answer;
}

Pdu AttServer::FindByTypeValue(const Pdu& pdu, uint16_t start, uint16_t end) {
    const uint16_t type = Le16At(pdu, 5);
    const AttValue wanted(pdu.begin() + 7, pdu.end());
    Pdu answer{ATT_FIND_BY_TYPE_VALUE_RSP};
    for (const Attribute& a : database_.Attributes()) {
        if (a.handle < start || a.handle > end || a.type != type) continue;
        AttValue value;
        // Attributes that can't be read are passed over like those with another value; they don't
        // cause an error here.
        if (!ReadValue(a, value) || value != wanted) continue;
        if (answer.size() + 4 > mtu_) break;
        PutLe16(answer, a.handle);
        // For a service this is the last handle of its group, which tells the client where to look
        // for its characteristics.
        PutLe16(answer, a.groupEnd);
    }
    if (answer.size() == 1) return Error(ATT_FIND_BY_TYPE_VALUE_REQ, start, ATT_ERR_ATTRIBUTE_NOT_FOUND);
    return answer;
}

Pdu AttServer::ReadByType(uint16_t type, uint16_t start, uint16_t end) {
    Pdu answer{ATT_READ_BY_TYPE_RSP, 0};
    // Each entry's length, handle included, must fit one byte: 2 + 253 = 255. The MTU minus 4
    // leaves room for opcode, length byte and handle, so at an MTU of 23 a value is cut to 19
    // bytes and one entry fills the answer exactly.
    const size_t most = std::min<size_t>(mtu_ - 4, 253);
    for (const Attribute& a : database_.Attributes()) {
        if (a.handle < start || a.handle > end || a.type != type) continue;
        AttValue value;
        if (!ReadValue(a, value)) {
            // An unreadable attribute is an error only when it is the first match. After others it
            // just ends the list, and a request starting at its handle then gets the error.
            if (answer.size() == 2) return Error(ATT_READ_BY_TYPE_REQ, a.handle, ATT_ERR_READ_NOT_PERMITTED);
            break;
        }
        const size_t length = 2 + std::min(value.size(), most);
        // Every pair of one answer has the same length.
        if (answer.size() > 2 && length != answer[1]) break;
        if (answer.size() + length > mtu_) break;
        answer[1] = uint8_t(length);
        PutLe16(answer, a.handle);
        Append(answer, value, most);
    }
    if (answer.size() == 2) return Error(ATT_READ_BY_TYPE_REQ, start, ATT_ERR_ATTRIBUTE_NOT_FOUND);
    return answer;
}

Pdu AttServer::ReadByGroupType(uint16_t type, uint16_t start, uint16_t end) {
    // Only service declarations have a group end that spans other attributes, so other types are
    // refused as groupings.
    if (type != UUID_PRIMARY_SERVICE && type != UUID_SECONDARY_SERVICE)
        return Error(ATT_READ_BY_GROUP_TYPE_REQ, start, ATT_ERR_UNSUPPORTED_GROUP_TYPE);
    Pdu answer{ATT_READ_BY_GROUP_TYPE_RSP, 0};
    for (const Attribute& a : database_.Attributes()) {
        if (a.handle < start || a.handle > end || a.type != type) continue;
        const size_t length = 4 + a.value.size();
        // One length byte describes all entries, so a service with a UUID of another size ends the
        // answer. With 2-byte UUIDs an entry is 6 bytes, and three fit an MTU of 23.
        if (answer.size() > 2 && length != answer[1]) break;
        if (answer.size() + length > mtu_) break;
        answer[1] = uint8_t(length);
        PutLe16(answer, a.handle);
        PutLe16(answer, a.groupEnd);
        Append(answer, a.value, a.value.size());
    }
    if (answer.size() == 2) return Error(ATT_READ_BY_GROUP_TYPE_REQ, start, ATT_ERR_ATTRIBUTE_NOT_FOUND);
    return answer;
}

// Serves both the plain read and the blob read, which adds a 2-byte offset for fetching a long
// value in parts. Each part reads the value afresh, so a value from a read function can change
// between parts.
Pdu AttServer::Read(const Pdu& pdu, bool blob) {
    const uint8_t op = pdu[0];
    if (pdu.size() != (blob ? 5u : 3u)) return Error(op, 0, ATT_ERR_INVALID_PDU);
    const uint16_t handle = Le16At(pdu, 1);
    const Attribute* a = database_.Find(handle);
    if (!a) return Error(op, handle, ATT_ERR_INVALID_HANDLE);
    AttValue value;
    if (!ReadValue(*a, value)) return Error(op, handle, ATT_ERR_READ_NOT_PERMITTED);
    const size_t offset = blob ? Le16At(pdu, 3) : 0;
    // An offset equal to the length is allowed and gives an empty part, which tells the client the
    // value has ended.
    if (offset > value.size()) return Error(op, handle, ATT_ERR_INVALID_OFFSET);
    Pdu answer{blob ? ATT_READ_BLOB_RSP : ATT_READ_RSP};
    // One byte goes to the opcode. A longer value is cut without an error; the client continues
    // with blob reads.
    Append(answer, AttValue(value.begin() + std::ptrdiff_t(offset), value.end()), mtu_ - 1u);
    return answer;
}

Pdu AttServer::Write(const Pdu& pdu) {
    const uint8_t op = pdu[0];
    if (pdu.size() < 3) return Error(op, 0, ATT_ERR_INVALID_PDU);
    const uint16_t handle = Le16At(pdu, 1);
    const AttValue value(pdu.begin() + 3, pdu.end());
    const Attribute* a = database_.Find(handle);
    if (!a) return Error(op, handle, ATT_ERR_INVALID_HANDLE);
    // Checked before the write function, because AddCharacteristic gives a configuration
    // descriptor none and it would be refused below. Its value is kept here per handle instead of
    // in the shared table.
    if (a->type == UUID_CLIENT_CONFIGURATION) {
        if (value.size() != 2) return Error(op, handle, ATT_ERR_INVALID_VALUE_LENGTH);
        configurations_[handle] = Le16At(value, 0);
    } else if (!a->write) {
        return Error(op, handle, ATT_ERR_WRITE_NOT_PERMITTED);
    } else if (value.size() > MAX_VALUE) {
        return Error(op, handle, ATT_ERR_INVALID_VALUE_LENGTH);
    } else {
        a->write(value);
    }
    return {ATT_WRITE_RSP};
}

// The one place where readability is decided for reads by handle, by type and by value. A
// configuration descriptor yields the current client's setting, not the table's empty value; false
// leaves value untouched.
bool AttServer::ReadValue(const Attribute& attribute, AttValue& value) const {
    if (attribute.type == UUID_CLIENT_CONFIGURATION) {
        value.clear();
        PutLe16(value, Configuration(attribute.handle));
        return true;
    }
    if (!attribute.readable) return false;
    value = attribute.Value();
    return true;
}

uint16_t AttServer::Configuration(uint16_t configurationHandle) const {
    const auto found = configurations_.find(configurationHandle);
    // A client that never wrote the descriptor has notifications off.
    return found == configurations_.end() ? 0 : found->second;
}

// Builds the packet for the caller to send, or an empty one when the client has not turned
// notifications on or the value has no configuration descriptor. Relies on AddCharacteristic
// placing that descriptor directly after the value. For handle 0xFFFF the sum wraps to 0, which
// Find rejects.
Pdu AttServer::Notification(uint16_t valueHandle, const AttValue& value) const {
    const Attribute* configuration = database_.Find(uint16_t(valueHandle + 1));
    if (!configuration || configuration->type != UUID_CLIENT_CONFIGURATION ||
        !(Configuration(configuration->handle) & NOTIFICATIONS_ON))
        return {};
    Pdu pdu{ATT_HANDLE_VALUE_NTF};
    PutLe16(pdu, valueHandle);
    // Opcode and handle take 3 bytes, so at an MTU of 23 only the first 20 bytes of the value are
    // sent.
    Append(pdu, value, mtu_ - 3u);
    return pdu;
}

}  // namespace kestrove::btperipheral

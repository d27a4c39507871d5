// SPDX-License-Identifier: MIT
// The ATT server of the LE peripheral: a client's PDU in, the server's answer out, on an AttDatabase.
// It answers Exchange MTU, Find Information, Find By Type Value, Read By Type, Read, Read Blob, Read By
// Group Type and Write Request, carries out Write Commands, and refuses every other request (Request
// Not Supported). Notifications are single Handle Value Notifications, made only while the client has
// them enabled in the characteristic's configuration; a client's configuration outlives its link, as a
// bonded host's does.
//
// The class does no I/O: the program feeds it what the ATT channel carries and sends what it returns.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/kestrove-bt-peripheral/att_database.h"

namespace kestrove::btperipheral {

// ATT opcodes.
constexpr uint8_t ATT_ERROR_RSP = 0x01;
constexpr uint8_t ATT_EXCHANGE_MTU_REQ = 0x02;
constexpr uint8_t ATT_EXCHANGE_MTU_RSP = 0x03;
constexpr uint8_t ATT_FIND_INFORMATION_REQ = 0x04;
constexpr uint8_t ATT_FIND_INFORMATION_RSP = 0x05;
constexpr uint8_t ATT_FIND_BY_TYPE_VALUE_REQ = 0x06;
constexpr uint8_t ATT_FIND_BY_TYPE_VALUE_RSP = 0x07;
constexpr uint8_t ATT_READ_BY_TYPE_REQ = 0x08;
constexpr uint8_t ATT_READ_BY_TYPE_RSP = 0x09;
constexpr uint8_t ATT_READ_REQ = 0x0A;
constexpr uint8_t ATT_READ_RSP = 0x0B;
constexpr uint8_t ATT_READ_BLOB_REQ = 0x0C;
constexpr uint8_t ATT_READ_BLOB_RSP = 0x0D;
constexpr uint8_t ATT_READ_BY_GROUP_TYPE_REQ = 0x10;
constexpr uint8_t ATT_READ_BY_GROUP_TYPE_RSP = 0x11;
constexpr uint8_t ATT_WRITE_REQ = 0x12;
constexpr uint8_t ATT_WRITE_RSP = 0x13;
constexpr uint8_t ATT_HANDLE_VALUE_NTF = 0x1B;
constexpr uint8_t ATT_WRITE_CMD = 0x52;

// ATT error codes.
constexpr uint8_t ATT_ERR_INVALID_HANDLE = 0x01;
constexpr uint8_t ATT_ERR_READ_NOT_PERMITTED = 0x02;
constexpr uint8_t ATT_ERR_WRITE_NOT_PERMITTED = 0x03;
constexpr uint8_t ATT_ERR_INVALID_PDU = 0x04;
constexpr uint8_t ATT_ERR_REQUEST_NOT_SUPPORTED = 0x06;
constexpr uint8_t ATT_ERR_INVALID_OFFSET = 0x07;
constexpr uint8_t ATT_ERR_ATTRIBUTE_NOT_FOUND = 0x0A;
constexpr uint8_t ATT_ERR_INVALID_VALUE_LENGTH = 0x0D;
constexpr uint8_t ATT_ERR_UNSUPPORTED_GROUP_TYPE = 0x10;

constexpr uint16_t ATT_DEFAULT_MTU = 23;
constexpr uint16_t ATT_MAX_MTU = 517;

class AttServer {
public:
    explicit AttServer(const AttDatabase& database, uint16_t receiveMtu = ATT_MAX_MTU)
        : database_(database), receiveMtu_(receiveMtu < ATT_DEFAULT_MTU ? ATT_DEFAULT_MTU : receiveMtu) {}

    // A new link with this client: the MTU is the default again; the notifications a client enabled
    // stay on for it, another client starts with none.
    void StartLink(const std::string& client);
    // The answer to one PDU from the client; empty for a command or anything that needs none.
    std::vector<uint8_t> Handle(const std::vector<uint8_t>& pdu);
    // A notification of the characteristic value at valueHandle (cut to the MTU); empty when the client
    // has not enabled notifications for it.
    std::vector<uint8_t> Notification(uint16_t valueHandle, const AttValue& value) const;

    uint16_t Mtu() const { return mtu_; }

private:
    std::vector<uint8_t> Dispatch(const std::vector<uint8_t>& pdu);
    std::vector<uint8_t> ExchangeMtu(const std::vector<uint8_t>& pdu);
    std::vector<uint8_t> FindInformation(uint16_t start, uint16_t end);
    std::vector<uint8_t> FindByTypeValue(const std::vector<uint8_t>& pdu, uint16_t start, uint16_t end);
    std::vector<uint8_t> ReadByType(uint16_t type, uint16_t start, uint16_t end);
    std::vector<uint8_t> ReadByGroupType(uint16_t type, uint16_t start, uint16_t end);
    std::vector<uint8_t> Read(const std::vector<uint8_t>& pdu, bool blob);
    std::vector<uint8_t> Write(const std::vector<uint8_t>& pdu);
    // The value as the client reads it; false when it may not.
    bool ReadValue(const Attribute& attribute, AttValue& value) const;
    uint16_t Configuration(uint16_t configurationHandle) const;

    const AttDatabase& database_;
    const uint16_t receiveMtu_;
    uint16_t mtu_ = ATT_DEFAULT_MTU;
    std::string client_;
    std::map<uint16_t, uint16_t> configurations_;  // configuration handle -> value
};

}  // namespace kestrove::btperipheral

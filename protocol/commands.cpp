// SPDX-License-Identifier: MIT
// The device's command set: each operation builds one request, runs one exchange and decodes the answer.
#include "protocol/commands.h"

#include <cstdio>
#include <cstring>

#include "protocol/report.h"
#include "protocol/result_codes.h"

namespace kestrove {

namespace {

// Both buffers start zeroed, so request bytes that a command does not set go out as 0. The
// constructor fills the two leading bytes common to all requests; parameters start at byte 2.
struct Buffers {
    uint8_t request[REPORT_BUFFER_SIZE] = {};
    uint8_t answer[REPORT_BUFFER_SIZE] = {};

    explicit Buffers(uint8_t command) {
        request[0] = REPORT_ID_REQUEST;
        request[1] = command;
    }
};

// Text of at most maxLength bytes starting at from, ended early by a 0 byte.
std::string TextAt(const uint8_t* from, size_t maxLength) {
    // The limit is tested before the byte is read, so a text that fills its field needs no 0 at
    // the end.
    size_t length = 0;
    while (length < maxLength && from[length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(from), length);
}

}  // namespace

// The classes do not follow a formula: 1 is 32 KiB, 2 is 64 KiB, 3 is 512 KiB.
uint32_t NvmSizeOfClass(uint8_t sizeClass) {
    switch (sizeClass) {
        case 1: return 0x8000;
        case 2: return 0x10000;
        case 3: return 0x80000;
        default: return 0;
    }
}

int GetDeviceName(CHidDevice& device, std::string& name) {
    Buffers b(CMD_GET_NAME);
    int result = ExchangeReport(device, b.request, b.answer);
    if (result != RESULT_OK) return result;
    name = TextAt(b.answer + 2, REPORT_LENGTH - 2);
    return RESULT_OK;
}

int GetDeviceVersion(CHidDevice& device, std::string& number, std::string& build) {
    Buffers b(CMD_GET_VERSION);
    int result = ExchangeReport(device, b.request, b.answer);
    if (result != RESULT_OK) return result;
    char text[16];
    // The version is sent low byte first and shown as at least three hex digits: bytes 23 01 give
    // "123", bytes 05 00 give "005".
    std::snprintf(text, sizeof text, "%03X", static_cast<unsigned>(b.answer[2] + 256u * b.answer[3]));
    number = text;
    build = TextAt(b.answer + 6, 8);
    return RESULT_OK;
}

int SendControl(CHidDevice& device, uint8_t subCode) {
    Buffers b(CMD_CONTROL);
    b.request[2] = subCode;
    int result = ExchangeReport(device, b.request, b.answer);
    if (result != RESULT_OK) return result;
    // A completed exchange is not enough: only 0x01 in byte 2 confirms that the device carried out
    // the request.
    return b.answer[2] == 0x01 ? RESULT_OK : RESULT_CONTROL_FAILED;
}

int WriteBlock(CHidDevice& device, uint32_t address, const uint8_t* data, unsigned count) {
    // More than a block would run into the checksum bytes; the callers never ask for it.
    if (count > BLOCK_SIZE) count = BLOCK_SIZE;
    Buffers b(CMD_WRITE_BLOCK);
    b.request[2] = 0;
    b.request[3] = static_cast<uint8_t>(count);
    b.request[4] = static_cast<uint8_t>(address & 0xFF);
    b.request[5] = static_cast<uint8_t>((address >> 8) & 0xFF);
    // The checksum covers the count and the data bytes, not the address. It is sent low byte
    // first, behind the data field at bytes 6 to 37. A full block of FF gives 32 + 32 * 255 =
    // 8192, so bytes 38 and 39 are 00 and 20.
    uint32_t sum = count & 0xFF;
    for (unsigned i = 0; i < count; ++i) {
        b.request[6 + i] = data[i];
        sum += data[i];
    }
    b.request[38] = static_cast<uint8_t>(sum & 0xFF);
    b.request[39] = static_cast<uint8_t>((sum >> 8) & 0xFF);
    int result = ExchangeReport(device, b.request, b.answer);
    if (result != RESULT_OK) return result;
    // Unlike the control, erase and reset requests, only the value 0x02 means failure here; any
    // other answer counts as written.
    return b.answer[2] == 0x02 ? RESULT_CHECKSUM_ERROR : RESULT_OK;
}

int ReadBlock(CHidDevice& device, uint32_t address, uint8_t count, uint8_t* data) {
    // The caller's buffer must hold BLOCK_SIZE bytes even when count is smaller, since the whole
    // block is cleared and later copied.
    std::memset(data, 0, BLOCK_SIZE);
    Buffers b(CMD_READ_BLOCK);
    b.request[2] = static_cast<uint8_t>(address & 0xFF);
    b.request[3] = static_cast<uint8_t>((address >> 8) & 0xFF);
    b.request[4] = count;
    int result = ExchangeReport(device, b.request, b.answer);
    if (result != RESULT_OK) return result;
    std::memcpy(data, b.answer + 6, BLOCK_SIZE);
    // The sum starts with answer byte 3 and takes in all 32 data bytes, whatever count was asked
    // for. It is compared in full with the 16-bit value at bytes 38 and 39, low byte first.
    uint32_t sum = b.answer[3];
    for (unsigned i = 0; i < BLOCK_SIZE; ++i) sum += b.answer[6 + i];
    uint32_t stated = b.answer[38] + 256u * b.answer[39];
    return sum == stated ? RESULT_OK : RESULT_CHECKSUM_ERROR;
}

int EraseFlash(CHidDevice& device, uint8_t area) {
    Buffers b(CMD_ERASE);
    b.request[2] = area;
    int result = ExchangeReport(device, b.request, b.answer);
    if (result != RESULT_OK) return result;
    return b.answer[2] == 0x01 ? RESULT_OK : RESULT_RESET_FAILED;
}

int GetDeviceInfo(CHidDevice& device, uint32_t& nvmSize, uint16_t& deviceId, uint8_t address[6], uint8_t& battery) {
    Buffers b(CMD_GET_INFO);
    int result = ExchangeReport(device, b.request, b.answer);
    if (result != RESULT_OK) return result;
    // An unknown size class does not fail the call: nvmSize is then 0 and the result still
    // RESULT_OK, so the caller has to test for it.
    nvmSize = NvmSizeOfClass(b.answer[3]);
    battery = b.answer[4];
    std::memcpy(address, b.answer + 6, 6);
    // The device id comes high byte first, the reverse of the version and the checksums: bytes 12
    // 34 give 0x1234.
    deviceId = static_cast<uint16_t>(b.answer[14] * 256u + b.answer[15]);
    return RESULT_OK;
}

void SendLeaveUpdateMode(CHidDevice& device) {
    Buffers b(CMD_CONTROL);
    b.request[2] = CONTROL_LEAVE_UPDATE_MODE;
    (void)ExchangeReport(device, b.request, b.answer);
}

int SendReset(CHidDevice& device, bool* written) {
    Buffers b(CMD_RESET);
    // written is handed on to ExchangeReport, so that a caller can tell a reset that was never
    // sent from one whose answer failed to arrive.
    int result = ExchangeReport(device, b.request, b.answer, written);
    if (result != RESULT_OK) return result;
    return b.answer[2] == 0x01 ? RESULT_OK : RESULT_RESET_FAILED;
}

}  // namespace kestrove

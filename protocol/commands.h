// SPDX-License-Identifier: MIT
// The device's command set: request layouts, answer tests and decoding.
#pragma once

#include <cstdint>
#include <string>

namespace kestrove {

class CHidDevice;

constexpr uint8_t CMD_GET_NAME = 0x24;
constexpr uint8_t CMD_GET_VERSION = 0x25;
constexpr uint8_t CMD_CONTROL = 0x26;
constexpr uint8_t CMD_WRITE_BLOCK = 0x27;
constexpr uint8_t CMD_READ_BLOCK = 0x29;
constexpr uint8_t CMD_RESET = 0x30;
constexpr uint8_t CMD_ERASE = 0x31;
constexpr uint8_t CMD_GET_INFO = 0x40;

constexpr uint8_t CONTROL_LEAVE_UPDATE_MODE = 0x00;
constexpr uint8_t CONTROL_ENTER_FAST_UPDATE = 0x02;

constexpr unsigned BLOCK_SIZE = 32;

// Every operation returns a result code; outputs are written only on RESULT_OK unless noted.
int GetDeviceName(CHidDevice& device, std::string& name);
int GetDeviceVersion(CHidDevice& device, std::string& number, std::string& build);
int SendControl(CHidDevice& device, uint8_t subCode);
// count 1..32; only the low 16 bits of address are sent.
int WriteBlock(CHidDevice& device, uint32_t address, const uint8_t* data, unsigned count);
// data (32 bytes) is cleared first and filled even when the checksum is wrong.
int ReadBlock(CHidDevice& device, uint32_t address, uint8_t count, uint8_t* data);
int EraseFlash(CHidDevice& device, uint8_t area);
int GetDeviceInfo(CHidDevice& device, uint32_t& nvmSize, uint16_t& deviceId, uint8_t address[6], uint8_t& battery);

// The leave request as the upgrade sends it: one exchange, nothing examined.
void SendLeaveUpdateMode(CHidDevice& device);
// The reset request: RESULT_RESET_FAILED when a completed exchange is not acknowledged. written (when
// given) tells whether the request went out, for an exchange that fails after it.
int SendReset(CHidDevice& device, bool* written = nullptr);

// NVM size in bytes of a memory size class byte; 0 for an unknown class.
uint32_t NvmSizeOfClass(uint8_t sizeClass);

}  // namespace kestrove

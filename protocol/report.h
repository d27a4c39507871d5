// SPDX-License-Identifier: MIT
// One request/answer pair of 42-byte reports with the device.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrove {

class CHidDevice;

constexpr size_t REPORT_LENGTH = 42;
constexpr size_t REPORT_BUFFER_SIZE = 50;
constexpr uint8_t REPORT_ID_REQUEST = 0xB2;
constexpr uint8_t REPORT_ID_ANSWER = 0xB1;
constexpr uint32_t WRITE_TIMEOUT_MS = 2000;
constexpr uint32_t READ_TIMEOUT_MS = 1000;

// request and answer are REPORT_BUFFER_SIZE bytes each. Returns RESULT_OK, RESULT_TIMEOUT,
// RESULT_UNKNOWN_ERROR or RESULT_NOT_CONNECTED. written (when given) tells whether the request went out:
// RESULT_UNKNOWN_ERROR with it set is a read that failed, as on a device that has gone.
int ExchangeReport(CHidDevice& device, uint8_t* request, uint8_t* answer, bool* written = nullptr);

}  // namespace kestrove

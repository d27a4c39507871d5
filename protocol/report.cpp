// SPDX-License-Identifier: MIT
#include "protocol/report.h"

#include <cstring>
#include <memory>

#include "hid/hid_device.h"
#include "protocol/result_codes.h"

namespace kestrove {

namespace {

int ResultOf(TransferResult transfer) {
    switch (transfer) {
        case TransferResult::Completed: return RESULT_OK;
        case TransferResult::TimedOut: return RESULT_TIMEOUT;
        case TransferResult::Failed: break;
    }
    return RESULT_UNKNOWN_ERROR;
}

}  // namespace

int ExchangeReport(CHidDevice& device, uint8_t* request, uint8_t* answer, bool* written) {
    if (written) *written = false;
    if (device.m_bConnected.load() == 0) return RESULT_NOT_CONNECTED;

    request[0] = REPORT_ID_REQUEST;

    // Our share keeps the handle open for the whole exchange, even if the record replaces it meanwhile.
    std::shared_ptr<HidHandleOwner> handle = device.WorkingHandle();
    // No open handle: the transfer is refused at once, as the platform would for a closed handle.
    if (!handle || !handle->Valid()) return RESULT_UNKNOWN_ERROR;

    HidPlatform& platform = device.Platform();
    int result = ResultOf(platform.Write(handle->Get(), request, REPORT_LENGTH, WRITE_TIMEOUT_MS));
    if (result != RESULT_OK) return result;
    if (written) *written = true;

    std::memset(answer, 0, REPORT_BUFFER_SIZE);
    answer[0] = REPORT_ID_ANSWER;
    return ResultOf(platform.Read(handle->Get(), answer, REPORT_LENGTH, READ_TIMEOUT_MS));
}

}  // namespace kestrove

// SPDX-License-Identifier: MIT
#include "hid/windows/overlapped_transfer.h"

#include "hid/windows/win_handles.h"

namespace kestrove::winhid {

namespace {

// Starts the transfer: true when it completed or is under way.
bool Start(HANDLE device, Direction direction, uint8_t* data, DWORD length, OVERLAPPED& record) {
    const BOOL done = direction == Direction::Write ? WriteFile(device, data, length, nullptr, &record)
                                                    : ReadFile(device, data, length, nullptr, &record);
    return done || GetLastError() == ERROR_IO_PENDING;
}

// Cancels a transfer that may still be under way and waits until it has ended either way.
void CancelAndWait(HANDLE device, OVERLAPPED& record) {
    CancelIoEx(device, &record);
    DWORD ignored = 0;
    GetOverlappedResult(device, &record, &ignored, TRUE);
}

}  // namespace

TransferResult Transfer(HANDLE device, Direction direction, uint8_t* data, size_t length, uint32_t timeoutMs) {
    if (length != static_cast<DWORD>(length)) return TransferResult::Failed;  // more than a transfer takes
    // Manual reset, as the system expects of an overlapped record's event; one per transfer.
    const KernelObject event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.Valid()) return TransferResult::Failed;
    OVERLAPPED record{};
    record.hEvent = event.Get();
    if (!Start(device, direction, data, static_cast<DWORD>(length), record)) return TransferResult::Failed;

    const DWORD limit = timeoutMs == INFINITE ? INFINITE - 1 : timeoutMs;
    const DWORD waited = WaitForSingleObject(event.Get(), limit);
    DWORD transferred = 0;
    if (waited == WAIT_OBJECT_0 && GetOverlappedResult(device, &record, &transferred, FALSE))
        return TransferResult::Completed;
    CancelAndWait(device, record);
    return waited == WAIT_TIMEOUT ? TransferResult::TimedOut : TransferResult::Failed;
}

}  // namespace kestrove::winhid

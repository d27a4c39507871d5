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

// Cancels a transfer that may still be under way and waits until it has ended either way: true when
// it ended completed (before the cancel reached it), false when it was cancelled or failed.
bool CancelAndWait(HANDLE device, OVERLAPPED& record) {
    CancelIoEx(device, &record);
    DWORD transferred = 0;
    return GetOverlappedResult(device, &record, &transferred, TRUE) != FALSE;
}

}  // namespace

TransferResult EndTransfer(HANDLE device, OVERLAPPED& record, DWORD waited) {
    DWORD transferred = 0;
    if (waited == WAIT_OBJECT_0 && GetOverlappedResult(device, &record, &transferred, FALSE))
        return TransferResult::Completed;
    const bool completed = CancelAndWait(device, record);
    if (waited != WAIT_TIMEOUT) return TransferResult::Failed;
    // The limit passed while the transfer was completing: a report read then would be lost otherwise.
    return completed ? TransferResult::Completed : TransferResult::TimedOut;
}

TransferResult Transfer(HANDLE device, Direction direction, uint8_t* data, size_t length, uint32_t timeoutMs) {
    if (length != static_cast<DWORD>(length)) return TransferResult::Failed;  // more than a transfer takes
    // Manual reset, as the system expects of an overlapped record's event; one per transfer.
    const KernelObject event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.Valid()) return TransferResult::Failed;
    OVERLAPPED record{};
    record.hEvent = event.Get();
    if (!Start(device, direction, data, static_cast<DWORD>(length), record)) return TransferResult::Failed;

    const DWORD limit = timeoutMs == INFINITE ? INFINITE - 1 : timeoutMs;
    return EndTransfer(device, record, WaitForSingleObject(event.Get(), limit));
}

}  // namespace kestrove::winhid

// SPDX-License-Identifier: MIT
// One report written to or read from an overlapped read/write handle, with a time limit. A transfer
// that times out or fails is cancelled, and waited for until the system has let go of its buffer and
// its record, before the call returns. One that completes after the limit but before the cancel reaches
// it counts as completed: its report has been taken from the driver's queue and is in the buffer.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "hid/hid_platform.h"

namespace kestrove::winhid {

enum class Direction { Write, Read };

// The limit is never treated as "wait forever": INFINITE waits one millisecond less.
TransferResult Transfer(HANDLE device, Direction direction, uint8_t* data, size_t length, uint32_t timeoutMs);

// The end of a started transfer once the wait for record's event has returned waited (WAIT_OBJECT_0,
// WAIT_TIMEOUT or WAIT_FAILED): what Transfer returns. Whatever is still under way is cancelled and
// waited for first.
TransferResult EndTransfer(HANDLE device, OVERLAPPED& record, DWORD waited);

}  // namespace kestrove::winhid

// SPDX-License-Identifier: MIT
#include "hid/windows/open_error.h"

#include <windows.h>

#include <cerrno>

namespace kestrove::winhid {

// Maps a Windows error code to an errno value in one switch: the four codes for a missing file,
// path or device share ENODEV, and unlisted codes become EIO.
int OpenErrorFromSystem(uint32_t error) {
    switch (error) {
        case ERROR_SUCCESS: return 0;
        case ERROR_SHARING_VIOLATION: return EBUSY;
        case ERROR_ACCESS_DENIED: return EACCES;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEV_NOT_EXIST: return ENODEV;
        default: return EIO;
    }
}

}  // namespace kestrove::winhid

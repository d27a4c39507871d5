// SPDX-License-Identifier: MIT
#include "os/windows/system_text.h"

#include <windows.h>

#include <cerrno>
#include <cstring>

#include "os/windows/utf16.h"

namespace kestrove {

namespace {

// FormatMessageW allocates the text itself because of FORMAT_MESSAGE_ALLOCATE_BUFFER, so it gets
// the address of the pointer, and LocalFree must release the buffer. Inserts are ignored since no
// arguments are passed to fill placeholders such as %1.
std::string SystemMessage(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (length > 0 && text) message = Utf8(std::wstring(text, length));
    LocalFree(text);
    // System messages end in a full stop and a line break, which would break up a longer problem
    // text: "Access is denied.\r\n" becomes "Access is denied".
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    if (message.empty()) message = "Windows error " + std::to_string(error);
    return message;
}

}  // namespace

std::string SystemErrorText(uint32_t error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME: return std::strerror(ENOENT);
        case ERROR_ACCESS_DENIED: return std::strerror(EACCES);
        case ERROR_SHARING_VIOLATION: return "in use by another program";
        default: return SystemMessage(error);
    }
}

}  // namespace kestrove

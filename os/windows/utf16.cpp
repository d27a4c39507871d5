// SPDX-License-Identifier: MIT
#include "os/windows/utf16.h"

#include <windows.h>

namespace kestrove {

std::wstring Utf16(const std::string& text) {
    // The conversion call fails on a length of 0, so empty text is answered here.
    if (text.empty()) return std::wstring();
    const int size = static_cast<int>(text.size());
    // The first call only measures, the second fills. With the length passed explicitly, no
    // terminating 0 is counted: the two bytes C3 A9 need one UTF-16 unit. MB_ERR_INVALID_CHARS
    // makes malformed input fail instead of being replaced.
    const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (needed <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(needed), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), needed) != needed)
        return std::wstring();
    return wide;
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int size = static_cast<int>(text.size());
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return std::string();
    std::string narrow(static_cast<size_t>(needed), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), needed, nullptr, nullptr) != needed)
        return std::string();
    return narrow;
}

}  // namespace kestrove

// SPDX-License-Identifier: MIT
#include "winapp/window_text.h"

#include <algorithm>
#include <cwctype>

#include "os/windows/utf16.h"

namespace kestrove::winapp {

// Converts text between UTF-8 and UTF-16, flattens log lines and picks names out of paths. The
// functions share no state; text of unknown length is measured first, read in place or fetched
// into a growing buffer.
std::wstring Utf16Text(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(std::max(length, 0)), L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string ControlText(HWND control) {
    // One extra place holds the terminator, which the returned count leaves out.
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return Utf8(text);
}

std::string ListLineText(const std::string& line) {
    std::string text = line;
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

std::wstring LoadResourceText(UINT id) {
    const wchar_t* text = nullptr;
    // With a buffer size of 0 the call stores a pointer to the resource itself, which need not end
    // in a null, so the length bounds the copy.
    const int length = LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<wchar_t*>(&text), 0);
    return length > 0 && text ? std::wstring(text, static_cast<size_t>(length)) : std::wstring();
}

std::wstring ApplicationName() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return L"kestrove";
        // A length equal to the buffer's size means the path was cut off, so the buffer doubles
        // and the call repeats.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
    const size_t dot = name.find_last_of(L'.');
    // A leading dot starts no extension: "a.b.exe" gives "a.b", while ".tool" stays whole.
    return dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
}

bool IsFirmwareFileName(const std::wstring& path) {
    const std::wstring name =
        path.substr(path.find_last_of(L"\\/") == std::wstring::npos ? 0 : path.find_last_of(L"\\/") + 1);
    // Something must stand before the suffix: ".hex" alone is refused, "A.HEX" passes.
    if (name.size() <= 4) return false;
    std::wstring suffix = name.substr(name.size() - 4);
    std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](wchar_t c) { return std::towlower(c); });
    return suffix == L".hex";
}

}  // namespace kestrove::winapp

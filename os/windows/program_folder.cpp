// SPDX-License-Identifier: MIT
#include "os/program_folder.h"

#include <windows.h>

#include <vector>

#include "os/windows/utf16.h"

namespace kestrove {

std::string ProgramFolder() {
    // A path can be longer than MAX_PATH: grow until the name fits with room to spare.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::string();
        if (n < buffer.size()) {
            const std::string path = Utf8(std::wstring(buffer.data(), n));
            const size_t separator = path.find_last_of("\\/");
            return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
        }
        if (buffer.size() >= 32768) return std::string();  // longer than any Windows path
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace kestrove

// SPDX-License-Identifier: MIT
#include <windows.h>

#include <random>

#include "demo/temporary_folder.h"
#include "os/windows/utf16.h"

namespace kestrove::demo {

std::string MakePrivateTemporaryFolder() {
    wchar_t temporary[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
    if (length == 0 || length > MAX_PATH) return std::string();
    std::random_device random;
    // The user's temporary folder is the user's own; a name that exists already is never taken.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring folder = temporary + (L"kestrove-demo-" + std::to_wstring(random()));
        if (CreateDirectoryW(folder.c_str(), nullptr)) return Utf8(folder) + "\\";
        if (GetLastError() != ERROR_ALREADY_EXISTS) return std::string();
    }
    return std::string();
}

}  // namespace kestrove::demo

// SPDX-License-Identifier: MIT
#include "winapp/firmware_folder.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include <fstream>

#include "os/windows/utf16.h"
#include "os/written_file.h"

namespace kestrove::winapp {

namespace {

// Keeps one setting, a "LastFirmwareFolder=" line, in a file under the user's application data.
// Remembering cuts the file name off a path and writes the line in UTF-8; reading finds the line
// again and gives the folder back if it is still there. Both get the file's place from
// UserSettingsFile, and an empty place ends either one early.
const char* const FOLDER_KEY = "LastFirmwareFolder=";

std::wstring ApplicationDataFolder() {
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) return std::wstring();
    return folder;
}

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so the directory bit alone would take a missing
    // path for a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::wstring UserSettingsFile() {
    const std::wstring folder = ApplicationDataFolder();
    return folder.empty() ? std::wstring() : folder + L"\\Kestrove\\kestrove.conf";
}

std::wstring RememberedFirmwareFolder() {
    const std::wstring file = UserSettingsFile();
    if (file.empty()) return std::wstring();
    std::ifstream in(file.c_str(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // Binary mode leaves the '\r' of the written "\r\n" on the line; kept, it would become
        // part of the folder's name.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(FOLDER_KEY, 0) != 0) continue;
        const std::wstring folder = Utf16(line.substr(std::string(FOLDER_KEY).size()));
        // The first line with the key settles the answer, even when its folder is gone.
        return !folder.empty() && IsFolder(folder) ? folder : std::wstring();
    }
    return std::wstring();
}

bool RememberFirmwareFolder(const std::wstring& filePath, std::string& problem) {
    const std::wstring file = UserSettingsFile();
    if (file.empty()) {
        problem = "no application-data folder";
        return false;
    }
    const size_t slash = filePath.find_last_of(L"\\/");
    if (slash == std::wstring::npos) {
        problem = "the path names no folder";
        return false;
    }
    const std::wstring folder = file.substr(0, file.find_last_of(L'\\'));
    // An existing folder is the usual case after the first run, so that error counts as success.
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        problem = Utf8(folder) + " cannot be made";
        return false;
    }
    return WriteFileReplacing(Utf8(file), std::string(FOLDER_KEY) + Utf8(filePath.substr(0, slash)) + "\r\n",
                              DEFAULT_FILE_MODE, problem);
}

}  // namespace kestrove::winapp

// SPDX-License-Identifier: MIT
#include "os/paths.h"

#include <windows.h>

#include <vector>

#include "os/windows/utf16.h"

namespace kestrove {

// Judges separators and absolute paths by their characters alone, while ResolvedPath opens the
// file and asks the system for its name, so it gives an empty string for a path that does not
// exist.
bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAbsolutePath(const std::string& path) {
    if (path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1])) return true;  // \\server\share
    // "C:\x" is absolute; "C:x" is not, as it depends on the drive's current folder.
    const bool drive = path.size() >= 3 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return drive && IsPathSeparator(path[2]);
}

// The final path of the opened file, without the "\\?\" that the system puts before it where a
// plain path does as well.
std::string ResolvedPath(const std::string& path) {
    const HANDLE file = CreateFileW(Utf16(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string();
    std::vector<wchar_t> name(MAX_PATH);
    DWORD length = GetFinalPathNameByHandleW(file, name.data(), DWORD(name.size()), FILE_NAME_NORMALIZED);
    // When the buffer is too small the call returns the size it needs, otherwise the length
    // without the terminating null.
    if (length >= name.size()) {
        name.resize(length + 1);
        length = GetFinalPathNameByHandleW(file, name.data(), DWORD(name.size()), FILE_NAME_NORMALIZED);
    }
    CloseHandle(file);
    if (length == 0 || length >= name.size()) return std::string();
    std::wstring resolved(name.data(), length);
    // Tested before the shorter prefix, which it also begins with: "\\?\UNC\server\share" becomes
    // "\\server\share". A drive path keeps its prefix when 260 or more characters would remain
    // without it.
    if (resolved.rfind(L"\\\\?\\UNC\\", 0) == 0)
        resolved = L"\\\\" + resolved.substr(8);
    else if (resolved.rfind(L"\\\\?\\", 0) == 0 && resolved.size() < MAX_PATH + 4)
        resolved = resolved.substr(4);
    return Utf8(resolved);
}

}  // namespace kestrove

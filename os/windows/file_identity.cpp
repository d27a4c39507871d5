// SPDX-License-Identifier: MIT
#include "os/file_identity.h"

#include <windows.h>

#include "os/windows/utf16.h"

namespace kestrove {

// Tells files apart by volume serial number and file index, so two hard links to one file give the
// same identity. A symbolic link is followed to its target unless NameItself asks for the link.
// The index is joined from two 32-bit halves: high 1 and low 2 give 0x100000002. On failure
// identity stays as it was.
bool IdentifyFile(const std::string& path, Links links, FileIdentity& identity) {
    const std::wstring wide = Utf16(path);
    if (wide.empty()) return false;
    // No access asked and everything shared: looking disturbs nobody. Backup semantics open folders too.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (links == Links::NameItself ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    const HANDLE file = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    if (!known) return false;
    identity = {info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return true;
}

}  // namespace kestrove

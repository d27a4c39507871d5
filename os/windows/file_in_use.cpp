// SPDX-License-Identifier: MIT
#include "os/file_in_use.h"

#include <windows.h>

#include "os/windows/system_text.h"
#include "os/windows/utf16.h"

namespace kestrove {

namespace {

constexpr const char* NOT_REGULAR = "not a regular file";

bool Refuse(std::string* problem, const std::string& text) {
    if (problem) *problem = text;
    return false;
}

}  // namespace

bool OpensAsRegularFileNotInUse(const std::string& path, std::string* problem) {
    const std::wstring wide = Utf16(path);
    if (wide.empty()) return Refuse(problem, SystemErrorText(ERROR_FILE_NOT_FOUND));
    // Only a regular file is ever opened: opening a device or a pipe can have effects of its own.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Refuse(problem, SystemErrorText(GetLastError()));
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return Refuse(problem, NOT_REGULAR);
    // Sharing reading only: fails while any other handle may write the file (or shares no reading). Other
    // readers, among them the runs on other devices testing the same file at once, do not stop it.
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return Refuse(problem, error == ERROR_SHARING_VIOLATION ? FILE_IN_USE_TEXT : SystemErrorText(error));
    }
    // Checked again once open: the name may have been replaced meanwhile.
    const bool regular = GetFileType(file) == FILE_TYPE_DISK;
    CloseHandle(file);
    return regular || Refuse(problem, NOT_REGULAR);
}

}  // namespace kestrove

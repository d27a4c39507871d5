// SPDX-License-Identifier: MIT
#include "os/read_only_file.h"

#include <windows.h>

#include "os/file_in_use.h"
#include "os/windows/system_text.h"
#include "os/windows/utf16.h"

namespace kestrove {

namespace {

// Reads a file through a Windows handle that the object owns and keeps as an integer, turned back
// by AsHandle for the system calls. Open must succeed before Describe, Moment or Read is called;
// Close, the next Open or the destructor gives the handle up. Failed system calls in these methods
// come back as false or -1 with the system's text in problem. NamedFileKind needs no object: it
// looks at the name's attributes and opens nothing.
HANDLE AsHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

bool NamedFileKind(const std::string& path, FileKind& kind) {
    const std::wstring wide = Utf16(path);
    if (wide.empty()) return false;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        kind = FileKind::CharacterDevice;
    else
        kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::Folder : FileKind::Regular;
    return true;
}

bool ReadOnlyFile::Open(const std::string& path, std::string& problem, Sharing sharing) {
    // The former file is closed before the new path is looked at, so a failed Open leaves the
    // object closed rather than on the old file.
    Close();
    sharing_ = sharing;
    const std::wstring wide = Utf16(path);
    if (wide.empty()) {
        problem = SystemErrorText(ERROR_FILE_NOT_FOUND);
        return false;
    }
    // Others keep every right unless asked otherwise; a folder opens too (backup semantics) so that it can
    // be named as one.
    const DWORD share =
        sharing == Sharing::ReadingOnly ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const HANDLE file =
        CreateFileW(wide.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // When everything is shared, a violation means that another handle refuses to share
        // reading, which need not be a writer; the system's own text is kept then.
        const bool held = error == ERROR_SHARING_VIOLATION && sharing == Sharing::ReadingOnly;
        problem = held ? FILE_IN_USE_TEXT : SystemErrorText(error);
        return false;
    }
    handle_ = reinterpret_cast<intptr_t>(file);
    return true;
}

bool ReadOnlyFile::Describe(FileKind& kind, uint64_t& size, std::string& problem) const {
    // Set before any return, so that whatever is not a regular file reports 0 and not the caller's
    // old value.
    size = 0;
    // Only a disk file goes on to the information call below, which tells a folder from a regular
    // file.
    switch (GetFileType(AsHandle(handle_))) {
        case FILE_TYPE_DISK: break;
        case FILE_TYPE_CHAR: kind = FileKind::CharacterDevice; return true;
        case FILE_TYPE_PIPE: kind = FileKind::Fifo; return true;
        default: kind = FileKind::Other; return true;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(AsHandle(handle_), &info)) {
        problem = SystemErrorText(GetLastError());
        return false;
    }
    kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::Folder : FileKind::Regular;
    // The size comes in two 32-bit halves: high 1 and low 16 make 4294967312 bytes. Without the
    // cast the shift would be done in 32 bits and lose the high half.
    if (kind == FileKind::Regular) size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return true;
}

bool ReadOnlyFile::Moment(FileMoment& moment, std::string& problem) const {
    FILE_BASIC_INFO basic{};
    LARGE_INTEGER size{};
    // Both calls must succeed before moment is touched, so a failure never leaves it half old and
    // half new.
    if (!GetFileInformationByHandleEx(AsHandle(handle_), FileBasicInfo, &basic, sizeof basic) ||
        !GetFileSizeEx(AsHandle(handle_), &size)) {
        problem = SystemErrorText(GetLastError());
        return false;
    }
    moment.size = size.QuadPart > 0 ? static_cast<uint64_t>(size.QuadPart) : 0;
    moment.modified = basic.LastWriteTime.QuadPart;
    // The change time also moves when only the file's attributes or name change, so two moments
    // can differ although the bytes are the same.
    moment.changed = basic.ChangeTime.QuadPart;
    return true;
}

WriterCheck ReadOnlyFile::Writers() const {
    // Sharing reading only: no other handle could write the file when it opened, none can open it so since.
    return sharing_ == Sharing::ReadingOnly ? WriterCheck::NoWriter : WriterCheck::Unknown;
}

int64_t ReadOnlyFile::Read(void* data, size_t size, std::string& problem) {
    // ReadFile counts in 32 bits: a request of 4 GiB would be cut to 0 and look like the end of
    // the file. At most 1 GiB is asked for at once, so a caller that wants more must go on reading
    // until it gets 0.
    const DWORD asked = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(AsHandle(handle_), data, asked, &got, nullptr)) {
        problem = SystemErrorText(GetLastError());
        return -1;
    }
    return got;
}

void ReadOnlyFile::Close() {
    if (handle_ != CLOSED) CloseHandle(AsHandle(handle_));
    // Makes a second Close, such as the destructor's after an explicit one, do nothing; the system
    // may have given the same handle value to another object by then.
    handle_ = CLOSED;
}

const char* FileKindText(FileKind kind) {
    switch (kind) {
        case FileKind::Regular: return "a regular file";
        case FileKind::Folder: return "a folder";
        case FileKind::Fifo: return "a pipe";
        case FileKind::CharacterDevice: return "a character device";
        case FileKind::BlockDevice: return "a block device";
        case FileKind::Socket: return "a socket";
        case FileKind::Other: break;
    }
    // Reached by Other and by a value outside the enumeration, so the result is never null.
    return "of an unknown kind";
}

}  // namespace kestrove

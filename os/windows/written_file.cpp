// SPDX-License-Identifier: MIT
#include "os/written_file.h"

#include <windows.h>

#include <memory>
#include <random>

#include "os/paths.h"
#include "os/windows/system_text.h"
#include "os/windows/utf16.h"

namespace kestrove {

namespace {

// unique_ptr calls this for every pointer but null, and INVALID_HANDLE_VALUE is not null: a holder
// of a failed open must release() it before it goes out of scope.
struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Other programs may go on reading, writing, renaming or deleting the file while it is open here.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE AsHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// Whether the open file is a regular file: not a device, a pipe, a folder or a link (any reparse point).
bool IsRegular(HANDLE file, std::string& problem) {
    // The type is asked first, so that devices and pipes are named as such before any file
    // information is requested.
    switch (GetFileType(file)) {
        case FILE_TYPE_DISK: break;
        case FILE_TYPE_CHAR: problem = "not a regular file (a character device)"; return false;
        case FILE_TYPE_PIPE: problem = "not a regular file (a pipe)"; return false;
        default: problem = "not a regular file"; return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) {
        problem = SystemErrorText(GetLastError());
        return false;
    }
    // Tested before the folder attribute, because a link to a folder carries both and would
    // otherwise be reported as a folder.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        problem = "a symbolic link";
        return false;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        problem = "not a regular file (a folder)";
        return false;
    }
    return true;
}

// The name's current file, looked at without following a link: none, or a regular file.
bool CheckName(const std::wstring& path, bool& exists, std::string& problem) {
    exists = false;
    // Utf16 also gives an empty path for a name that is not valid UTF-8; it is refused as a file
    // that cannot be found.
    if (path.empty()) {
        problem = SystemErrorText(ERROR_FILE_NOT_FOUND);
        return false;
    }
    // Reading attributes needs no right to the contents. FILE_FLAG_BACKUP_SEMANTICS is required to
    // open a folder at all, and FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its
    // target; IsRegular can then refuse either by name.
    Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        file.release();
        const DWORD error = GetLastError();
        // A missing name is a success with exists false. A missing folder counts as that too, and
        // shows up when the caller tries to create the file.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
        problem = SystemErrorText(error);
        return false;
    }
    exists = true;
    return IsRegular(file.get(), problem);
}

// folder: the file's folder (may a file be added to it), named in problem; otherwise the file itself.
bool Writable(const std::string& path, bool folder, std::string& problem) {
    // Opening with just the right in question lets the system judge the permission, and
    // OPEN_EXISTING with no write leaves the file or folder unchanged.
    const DWORD access = folder ? FILE_ADD_FILE : FILE_APPEND_DATA;
    const DWORD flags = folder ? FILE_FLAG_BACKUP_SEMANTICS : FILE_FLAG_OPEN_REPARSE_POINT;
    const HANDLE file = CreateFileW(Utf16(path).c_str(), access, SHARE_ALL, nullptr, OPEN_EXISTING, flags, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return true;
    }
    problem =
        (folder ? "the folder " + path + " " : std::string()) + "cannot be written: " + SystemErrorText(GetLastError());
    return false;
}

bool WriteAll(HANDLE file, const void* data, size_t size, std::string& problem) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // WriteFile counts in a DWORD, so large data goes out in parts of at most 1 GiB. The
        // position advances by what was really written: if 60 of 100 bytes went out, the next call
        // starts at byte 60 with 40 left.
        const DWORD part = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(file, bytes, part, &written, nullptr) || written == 0) {
            problem = SystemErrorText(GetLastError());
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

// A new file of a name no other has, beside path: .NAME.XXXXXX.
HANDLE CreateBeside(const std::string& path, std::wstring& temporary) {
    static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::string prefix = FolderOf(path);
    if (!IsPathSeparator(prefix.back())) prefix += '\\';
    prefix += "." + BaseNameOf(path) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        // sizeof counts the terminating 0 of LETTERS, hence the - 1: the index runs from 0 to 61.
        for (int i = 0; i < 6; ++i) name += LETTERS[random() % (sizeof LETTERS - 1)];
        temporary = Utf16(name);
        const HANDLE file =
            CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        // CREATE_NEW refuses a name already in use, so no existing file is ever overwritten. Only
        // that clash is worth another name; any other error is returned at once, with the reason
        // left in GetLastError for the caller.
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace

// Windows has no file size limit that ends a process.
void KeepRunningPastFileSizeLimit() {}

bool CheckWrittenFile(const std::string& path, WriteKind kind, std::string& problem) {
    if (path.empty() || IsPathSeparator(path.back())) {
        problem = path.empty() ? SystemErrorText(ERROR_FILE_NOT_FOUND) : "not a regular file (a folder)";
        return false;
    }
    const std::string folder = FolderOf(path);
    const DWORD attributes = GetFileAttributesW(Utf16(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        problem = "the folder " + folder + ": " + SystemErrorText(GetLastError());
        return false;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        problem = folder + " is not a folder";
        return false;
    }
    bool exists = false;
    if (!CheckName(Utf16(path), exists, problem)) return false;
    // This applies to WriteKind::Replace as well: a file that may not be written is refused even
    // though only its name would be taken over.
    if (exists && !Writable(path, false, problem)) return false;
    // Replacing always creates a temporary file in the folder, so the folder must accept new files
    // even where path exists. Appending needs that only when the file is missing.
    if (kind == WriteKind::Replace || !exists) return Writable(folder, true, problem);
    return true;
}

bool AppendedFile::Open(const std::string& path, std::string& problem) {
    // An object may be opened again: the former handle is closed first, and stays closed if this
    // Open fails.
    Close();
    const std::wstring wide = Utf16(path);
    bool exists = false;
    if (!CheckName(wide, exists, problem)) return false;
    // Append access alone: every write lands at the file's end, as O_APPEND does.
    const HANDLE file =
        CreateFileW(wide.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, SHARE_ALL, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        problem = SystemErrorText(GetLastError());
        return false;
    }
    // Checked again once open: the name may have been replaced meanwhile.
    if (!IsRegular(file, problem)) {
        CloseHandle(file);
        return false;
    }
    // Stored only after the second check, so a refused file never becomes the target of Append.
    handle_ = reinterpret_cast<intptr_t>(file);
    return true;
}

bool AppendedFile::Append(const void* data, size_t size, std::string& problem) {
    return WriteAll(AsHandle(handle_), data, size, problem);
}

void AppendedFile::Close() {
    if (handle_ != CLOSED) CloseHandle(AsHandle(handle_));
    // Marking it closed makes a second Close, such as the destructor's, do nothing.
    handle_ = CLOSED;
}

bool WriteFileReplacing(const std::string& path, const std::string& bytes, int, std::string& problem) {
    const std::wstring wide = Utf16(path);
    bool exists = false;
    if (!CheckName(wide, exists, problem)) return false;
    std::wstring temporary;
    // Being in the same folder keeps the file on the same volume, so that the final move is a
    // rename and not a copy.
    Handle file(CreateBeside(path, temporary));
    if (file.get() == INVALID_HANDLE_VALUE) {
        file.release();
        problem = SystemErrorText(GetLastError());
        return false;
    }
    // From here ok guards each step: after the first failure the later ones are skipped, problem
    // keeps the first reason, and the temporary file is deleted at the end.
    bool ok = WriteAll(file.get(), bytes.data(), bytes.size(), problem);
    // Flushed before the rename, or a power loss could leave the new name on contents that never
    // reached the disk.
    if (ok && !FlushFileBuffers(file.get())) {
        ok = false;
        problem = SystemErrorText(GetLastError());
    }
    // The temporary file was opened without sharing, so neither MoveFileExW nor DeleteFileW could
    // work on it while this handle is open.
    file.reset();
    // Checked again just before: a link or a folder put under the name meanwhile is not replaced.
    if (ok && !CheckName(wide, exists, problem)) ok = false;
    if (ok && !MoveFileExW(temporary.c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        problem = SystemErrorText(GetLastError());
    }
    if (!ok) DeleteFileW(temporary.c_str());
    return ok;
}

}  // namespace kestrove

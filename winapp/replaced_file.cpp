// SPDX-License-Identifier: MIT
#include "winapp/replaced_file.h"

#include <windows.h>

#include <algorithm>

#include "os/windows/system_text.h"

namespace kestrove::winapp {

namespace {

// Writes the bytes to path plus ".new", flushes and closes that file, and only then moves it over
// path, which stays untouched until the move. WriteHandle owns the open file, and Failed turns the
// last Win32 error into the caller's reason.
class WriteHandle {
public:
    explicit WriteHandle(const std::wstring& path)
        : handle_(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    }
    ~WriteHandle() { Close(); }
    WriteHandle(const WriteHandle&) = delete;
    WriteHandle& operator=(const WriteHandle&) = delete;
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle_; }
    bool Close() {
        // An already closed handle counts as success, and the reset keeps the destructor from
        // closing it twice.
        const bool closed = handle_ == INVALID_HANDLE_VALUE || CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return closed;
    }

private:
    HANDLE handle_;
};

bool Failed(std::string& reason) {
    reason = SystemErrorText(GetLastError());
    return false;
}

}  // namespace

bool WriteReplacingFile(const std::wstring& path, const std::string& bytes, std::string& reason) {
    const std::wstring temporary = path + L".new";
    {
        WriteHandle file(temporary);
        if (!file.Valid()) return Failed(reason);
        size_t written = 0;
        while (written < bytes.size()) {
            DWORD chunk = 0;
            // At most 1 MiB a call, so the size fits a DWORD: 2,500,000 bytes go as 1,048,576,
            // 1,048,576 and 402,848.
            const DWORD asked = static_cast<DWORD>(std::min<size_t>(bytes.size() - written, 1u << 20));
            if (!WriteFile(file.Get(), bytes.data() + written, asked, &chunk, nullptr)) {
                // The reason is taken first, since closing and deleting can overwrite the last
                // error.
                Failed(reason);
                file.Close();
                DeleteFileW(temporary.c_str());
                return false;
            }
            written += chunk;
        }
        if (!FlushFileBuffers(file.Get()) || !file.Close()) {
            Failed(reason);
            DeleteFileW(temporary.c_str());
            return false;
        }
    }
    // The block above has closed the handle, which was opened without sharing and would block the
    // move.
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        Failed(reason);
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace kestrove::winapp

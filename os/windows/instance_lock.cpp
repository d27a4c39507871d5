// SPDX-License-Identifier: MIT
#include "os/instance_lock.h"

#include <windows.h>
// windows.h first: sddl.h needs its types.
#include <sddl.h>

#include <memory>
#include <vector>

#include "os/windows/system_text.h"
#include "os/windows/utf16.h"

namespace kestrove {

namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The SID of the user this process runs as ("S-1-5-21-..."); empty with problem set when the system cannot tell.
std::wstring UserSid(std::string& problem) {
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) {
        problem = SystemErrorText(GetLastError());
        return std::wstring();
    }
    const Handle token(opened);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        problem = SystemErrorText(GetLastError());
        return std::wstring();
    }
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        problem = SystemErrorText(GetLastError());
        return std::wstring();
    }
    std::wstring sid(text);
    LocalFree(text);
    return sid;
}

}  // namespace

InstanceLockResult TakeUserInstanceLock(std::string& problem) {
    problem.clear();
    const std::wstring sid = UserSid(problem);
    if (sid.empty()) return InstanceLockResult::Unavailable;
    const std::wstring name = L"Local\\Kestrove-" + sid;
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    const DWORD error = GetLastError();
    if (!mutex) {
        // A name another user made first in this session: we cannot tell whether our copy runs.
        problem = Utf8(name) + ": " + SystemErrorText(error);
        return InstanceLockResult::Unavailable;
    }
    if (error == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return InstanceLockResult::HeldElsewhere;
    }
    // The handle stays open for the life of the process; that is the lock. The system closes it at the end.
    return InstanceLockResult::Acquired;
}

}  // namespace kestrove

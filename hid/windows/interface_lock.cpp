// SPDX-License-Identifier: MIT
#include "hid/windows/interface_lock.h"

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "os/sha256.h"

namespace kestrove::winhid {

namespace {

enum class Made { Ours, Taken, NotAllowed, Failed };

// Makes the named mutex; its handle in handle when it is ours alone.
Made MakeName(const std::wstring& name, HANDLE& handle) {
    handle = CreateMutexW(nullptr, FALSE, name.c_str());
    const DWORD error = GetLastError();
    if (handle && error == ERROR_ALREADY_EXISTS) {
        CloseHandle(handle);
        handle = nullptr;
        return Made::Taken;
    }
    if (handle) return Made::Ours;
    // Access denied: this program may not make the name, or one that another user made is not ours to open.
    if (error == ERROR_ACCESS_DENIED) return Made::NotAllowed;
    // The name belongs to an object of another kind.
    if (error == ERROR_INVALID_HANDLE) return Made::Taken;
    return Made::Failed;
}

// After NotAllowed: whether the name exists at all.
bool NameExists(const std::wstring& name) {
    const HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    if (opened) {
        CloseHandle(opened);
        return true;
    }
    return GetLastError() != ERROR_FILE_NOT_FOUND;
}

void CloseName(void* handle) {
    if (handle) CloseHandle(static_cast<HANDLE>(handle));
}

}  // namespace

std::wstring InterfaceLockKey(const std::string& path) {
    std::string folded = path;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    Sha256 hash;
    hash.Add(folded.data(), folded.size());
    uint8_t digest[SHA256_BYTES];
    if (!hash.Finish(digest)) return std::wstring();
    static const wchar_t HEX[] = L"0123456789abcdef";
    std::wstring key;
    for (size_t i = 0; i < 16; ++i) {
        key += HEX[digest[i] >> 4];
        key += HEX[digest[i] & 0x0F];
    }
    return key;
}

std::wstring GlobalLockName(const std::wstring& key) { return L"Global\\Kestrove-Device-" + key; }
std::wstring LocalLockName(const std::wstring& key) { return L"Local\\Kestrove-Device-" + key; }

InterfaceLocks::InterfaceLocks() : table_(std::make_shared<Table>()) {}

std::unique_ptr<InterfaceLock> InterfaceLocks::Take(const std::string& path, int& reason) {
    reason = 0;
    const std::wstring key = InterfaceLockKey(path);
    if (key.empty()) {
        reason = EIO;
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(table_->lock);
    Held& held = table_->held[key];
    if (held.shares == 0) {
        HANDLE global = nullptr, local = nullptr;
        Made made = MakeName(GlobalLockName(key), global);
        if (made == Made::NotAllowed && NameExists(GlobalLockName(key))) made = Made::Taken;
        if (made != Made::Taken) {
            // The session's name too: a program that may not make global names looks only there.
            const Made inSession = MakeName(LocalLockName(key), local);
            if (inSession == Made::Ours)
                made = Made::Ours;
            else
                made = inSession == Made::Failed ? Made::Failed : Made::Taken;
        }
        if (made != Made::Ours) {
            CloseName(global);
            CloseName(local);
            table_->held.erase(key);
            reason = made == Made::Taken ? EBUSY : EIO;
            return nullptr;
        }
        held.global = global;
        held.local = local;
    }
    ++held.shares;
    return std::unique_ptr<InterfaceLock>(new InterfaceLock(table_, key));
}

void InterfaceLocks::Table::Release(const std::wstring& key) {
    std::lock_guard<std::mutex> guard(lock);
    const auto found = held.find(key);
    if (found == held.end() || --found->second.shares != 0) return;
    CloseName(found->second.global);
    CloseName(found->second.local);
    held.erase(found);
}

InterfaceLock::~InterfaceLock() { table_->Release(key_); }

}  // namespace kestrove::winhid

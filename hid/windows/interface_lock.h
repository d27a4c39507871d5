// SPDX-License-Identifier: MIT
// Keeps two Kestrove programs off one device interface. Windows lets every program open a HID interface
// for reading and writing, and each open gets every input report, so a second program would read the first
// one's answers and its requests would interleave with the first's. A named mutex per interface, named from
// a hash of its path (compared without regard to case), is made when this program opens the interface for
// reading and writing and kept while any such handle of it stays open; a program that finds the name taken
// is refused. The name is looked for in the global namespace and in the session's, so a program that may
// not make global names still meets one that may. The system drops the names however the holder ends.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kestrove::winhid {

class InterfaceLock;

class InterfaceLocks {
public:
    InterfaceLocks();

    // A share of the lock of the interface at path. Null when another program holds it (reason EBUSY) or
    // the lock cannot be made (reason EIO).
    std::unique_ptr<InterfaceLock> Take(const std::string& path, int& reason);

private:
    friend class InterfaceLock;
    struct Held {
        void* global = nullptr;  // the mutex handles whose names are the lock (null: none)
        void* local = nullptr;
        size_t shares = 0;
    };
    // Shared with every share, so that a share may outlive the InterfaceLocks it came from.
    struct Table {
        std::mutex lock;
        std::map<std::wstring, Held> held;  // by the name's hash part
        // The last share of key lets go: the names are closed under the table's lock, so an open of the
        // same interface in another thread never finds them still held by this program.
        void Release(const std::wstring& key);
    };
    std::shared_ptr<Table> table_;
};

// One handle's share of an interface's lock; the last share of an interface releases it.
class InterfaceLock {
public:
    ~InterfaceLock();
    InterfaceLock(const InterfaceLock&) = delete;
    InterfaceLock& operator=(const InterfaceLock&) = delete;

private:
    friend class InterfaceLocks;
    InterfaceLock(std::shared_ptr<InterfaceLocks::Table> table, std::wstring key)
        : table_(std::move(table)), key_(std::move(key)) {}

    std::shared_ptr<InterfaceLocks::Table> table_;
    std::wstring key_;
};

// The part of the names that stands for the interface: 32 hex digits of the SHA-256 of its path with
// ASCII letters in lower case. Empty when the system gives no SHA-256.
std::wstring InterfaceLockKey(const std::string& path);
// The two names of that key: "Global\Kestrove-Device-<key>" and "Local\Kestrove-Device-<key>".
std::wstring GlobalLockName(const std::wstring& key);
std::wstring LocalLockName(const std::wstring& key);

}  // namespace kestrove::winhid

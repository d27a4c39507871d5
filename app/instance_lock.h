// The single-instance lock: one running copy per user.
#pragma once

#include <string>

namespace kestrove {

enum class InstanceLockResult {
    Acquired,       // this is the first instance; the lock is held until the process ends
    HeldElsewhere,  // another instance of this user runs
    Unavailable,    // the lock file could not be used; the program runs as the first instance
};

// $XDG_RUNTIME_DIR/Kestrove.lock, or, where that is unset, Kestrove-<uid>.lock in the temporary folder.
std::string InstanceLockPath();

// flock() on the file, never released: the kernel frees it when the process ends, however it ends.
// Opened without following a symbolic link, created with mode 0600, and used only when it belongs
// to this user.
InstanceLockResult TakeInstanceLock(const std::string& path);

}  // namespace kestrove

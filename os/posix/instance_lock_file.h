// SPDX-License-Identifier: MIT
// The POSIX single-instance lock's file (os/instance_lock.h).
#pragma once

#include <string>
#include <vector>

#include "os/instance_lock.h"

namespace kestrove {

// Where the lock file may live, in the order tried: $XDG_RUNTIME_DIR/Kestrove.lock, then
// <home>/.cache/kestrove/Kestrove.lock (home: $HOME, else the user's entry in the password database).
std::vector<std::string> InstanceLockPaths();

// flock() on the file, never released: the kernel frees it when the process ends, however it ends.
// Used only in a folder of this user that nobody else may write, and only when the file is a regular
// file of this user, opened without following a symbolic link (created with mode 0600). Otherwise
// Unavailable, and problem says why.
InstanceLockResult TakeInstanceLock(const std::string& path, std::string& problem);
InstanceLockResult TakeInstanceLock(const std::string& path);

// TakeUserInstanceLock takes the first of InstanceLockPaths that can be used safely (the per-user folder
// under home is made where missing). Unavailable only when none can; problem then names each place and why.

}  // namespace kestrove

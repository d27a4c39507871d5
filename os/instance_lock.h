// SPDX-License-Identifier: MIT
// The single-instance lock: one running copy per user. Held until the process ends, however it ends.
#pragma once

#include <string>

namespace kestrove {

enum class InstanceLockResult {
    Acquired,       // this is the first instance; the lock is held until the process ends
    HeldElsewhere,  // another instance of this user runs
    Unavailable,    // no lock could be used safely; the program runs as the first instance
};

// This user's lock. POSIX: flock() on a lock file in a folder of this user (os/posix/instance_lock_file.h).
// Windows: the named mutex "Local\Kestrove-<the user's SID>", one per user in each logon session, its handle
// kept open. Unavailable with problem saying why when neither can be used.
InstanceLockResult TakeUserInstanceLock(std::string& problem);

}  // namespace kestrove

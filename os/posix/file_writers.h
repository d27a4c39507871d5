// SPDX-License-Identifier: MIT
// Whether a file is held open for writing by some process: the two means the POSIX test open of a
// firmware file uses (os/file_in_use.h).
#pragma once

#include <sys/types.h>

#include "os/read_only_file.h"

namespace kestrove {

// Read-lease attempt on an open read-only descriptor; Unknown where leases are not allowed.
WriterCheck CheckWritersByLease(int fd);
// Scan of /proc/*/fd for a descriptor of that file open for writing (the processes we may inspect).
WriterCheck CheckWritersByProcScan(dev_t device, ino_t inode);

}  // namespace kestrove

// SPDX-License-Identifier: MIT
// The Upgrade command's test open of a firmware file.
#pragma once

#include <string>

namespace kestrove {

// Why a file that another program holds open for writing is refused, and what to do about it.
extern const char* const FILE_IN_USE_TEXT;

// Whether path names a regular file this program can open for reading that no other program holds open
// for writing. Windows answers exactly: an open that shares reading alone fails while any program holds
// the file open for writing. POSIX has no such open; there a read lease, or else a scan of the processes we may
// inspect, tells whether some process has the file open for writing. problem, when given, says why not
// in a few words ("No such file or directory", "not a regular file", and what to do when another program writes
// it, FILE_IN_USE_TEXT).
bool OpensAsRegularFileNotInUse(const std::string& path, std::string* problem = nullptr);

}  // namespace kestrove

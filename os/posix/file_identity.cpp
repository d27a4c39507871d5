// SPDX-License-Identifier: MIT
#include "os/file_identity.h"

#include <sys/stat.h>

namespace kestrove {

// Identifies a file by device and inode number, so two hard links give the same pair; identity
// stays untouched when the call fails.
bool IdentifyFile(const std::string& path, Links links, FileIdentity& identity) {
    struct stat info {};
    const int result = links == Links::Follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (result != 0) return false;
    identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    return true;
}

}  // namespace kestrove

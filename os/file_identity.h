// SPDX-License-Identifier: MIT
// A file as the file system knows it, never by its name: device and inode on POSIX, the volume's serial
// number and the file's index on Windows.
#pragma once

#include <cstdint>
#include <string>

namespace kestrove {

struct FileIdentity {
    uint64_t volume = 0;
    uint64_t file = 0;
    bool operator==(const FileIdentity& other) const { return volume == other.volume && file == other.file; }
};

enum class Links {
    Follow,     // a symbolic link stands for the file it leads to
    NameItself  // the link itself (one that leads nowhere exists too)
};

// False when path (UTF-8) names nothing the system can look at.
bool IdentifyFile(const std::string& path, Links links, FileIdentity& identity);

}  // namespace kestrove

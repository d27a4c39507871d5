// SPDX-License-Identifier: MIT
// Whether two paths name one file, by what the file system says (device and inode), never by the names.
#pragma once

#include <string>

#include "os/paths.h"  // FolderOf, BaseNameOf

namespace kestrove {

// True when both paths name existing files and they are one file (symbolic links followed).
bool SameExistingFile(const std::string& a, const std::string& b);

// True when a and b name one file: as SameExistingFile where both exist, else where neither does, the
// same name in the same folder.
bool SamePlace(const std::string& a, const std::string& b);

}  // namespace kestrove

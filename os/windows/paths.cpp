// SPDX-License-Identifier: MIT
#include "os/paths.h"

namespace kestrove {

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAbsolutePath(const std::string& path) {
    if (path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1])) return true;  // \\server\share
    const bool drive = path.size() >= 3 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return drive && IsPathSeparator(path[2]);
}

}  // namespace kestrove

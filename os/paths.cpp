// SPDX-License-Identifier: MIT
#include "os/paths.h"

namespace kestrove {

namespace {

// Splits a path at its last separator; FolderOf and BaseNameOf share one backward search, where
// npos means a bare name.
size_t LastSeparator(const std::string& path) {
    for (size_t i = path.size(); i > 0; --i)
        if (IsPathSeparator(path[i - 1])) return i - 1;
    return std::string::npos;
}

}  // namespace

std::string FolderOf(const std::string& path) {
    const size_t separator = LastSeparator(path);
    if (separator == std::string::npos) return ".";
    // A root keeps its separator: "/x" gives "/", and where "C:\x" is absolute, "C:\", but "/a/b"
    // gives "/a".
    const bool root = separator == 0 || (separator == 2 && path[1] == ':' && IsAbsolutePath(path));
    return path.substr(0, root ? separator + 1 : separator);
}

std::string BaseNameOf(const std::string& path) {
    const size_t separator = LastSeparator(path);
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

}  // namespace kestrove

// SPDX-License-Identifier: MIT
#include "io/file_identity.h"

#include <sys/stat.h>

namespace kestrove {

namespace {

bool Same(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

bool SameExistingFile(const std::string& a, const std::string& b) {
    struct stat first {
    }, second{};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && Same(first, second);
}

bool SamePlace(const std::string& a, const std::string& b) {
    struct stat first {
    }, second{};
    const bool aExists = ::lstat(a.c_str(), &first) == 0, bExists = ::lstat(b.c_str(), &second) == 0;
    if (aExists || bExists) return aExists && bExists && SameExistingFile(a, b);
    return BaseNameOf(a) == BaseNameOf(b) && SameExistingFile(FolderOf(a), FolderOf(b));
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace kestrove

// SPDX-License-Identifier: MIT
#include "os/paths.h"

#include <cstdlib>
#include <memory>

namespace kestrove {

// Applies POSIX path rules, where '/' is the one separator and a leading '/' makes a path
// absolute.
bool IsPathSeparator(char c) { return c == '/'; }

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path.front() == '/'; }

std::string ResolvedPath(const std::string& path) {
    struct Free {
        void operator()(char* p) const { std::free(p); }
    };
    // Given a null buffer, realpath allocates the result with malloc, hence the deleter.
    const std::unique_ptr<char, Free> resolved(::realpath(path.c_str(), nullptr));
    return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace kestrove

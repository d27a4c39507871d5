// SPDX-License-Identifier: MIT
#include "os/paths.h"

namespace kestrove {

bool IsPathSeparator(char c) { return c == '/'; }

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path.front() == '/'; }

}  // namespace kestrove

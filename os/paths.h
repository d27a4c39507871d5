// SPDX-License-Identifier: MIT
// Paths of this system, in UTF-8: what separates folders ('/'; on Windows '\' and '/'), what starts from a
// root, a path's folder and its last part.
#pragma once

#include <string>

namespace kestrove {

bool IsPathSeparator(char c);

// Whether path starts from a root ("/x"; on Windows "C:\x" or "\\server\share"), not from the current folder.
bool IsAbsolutePath(const std::string& path);

// The folder of a path ("." for a bare name; a root keeps its separator: "/", "C:\") and its last part.
std::string FolderOf(const std::string& path);
std::string BaseNameOf(const std::string& path);

// The path of the file path leads to, every symbolic link followed, from the root; empty when path names
// nothing the system can open.
std::string ResolvedPath(const std::string& path);

}  // namespace kestrove

// SPDX-License-Identifier: MIT
#include "os/read_only_file.h"

namespace kestrove {

// Asks for the name's kind before opening and the open file's kind after, since the name may be
// replaced between the two.
bool RegularFileSize(const std::string& path, uint64_t& size) {
    ReadOnlyFile file;
    std::string problem;
    FileKind kind = FileKind::Other;
    if (!NamedFileKind(path, kind) || kind != FileKind::Regular) return false;
    return file.Open(path, problem) && file.Describe(kind, size, problem) && kind == FileKind::Regular;
}

}  // namespace kestrove

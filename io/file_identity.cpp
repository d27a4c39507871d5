// SPDX-License-Identifier: MIT
#include "io/file_identity.h"

#include "os/file_identity.h"

namespace kestrove {

// Decides whether two paths lead to one file by comparing file system identities; a path that
// cannot be identified makes the answer false.
bool SameExistingFile(const std::string& a, const std::string& b) {
    FileIdentity first, second;
    return IdentifyFile(a, Links::Follow, first) && IdentifyFile(b, Links::Follow, second) && first == second;
}

bool SamePlace(const std::string& a, const std::string& b) {
    FileIdentity first, second;
    const bool aExists = IdentifyFile(a, Links::NameItself, first);
    const bool bExists = IdentifyFile(b, Links::NameItself, second);
    // A link that leads nowhere exists here but cannot be followed, so it yields false.
    if (aExists || bExists) return aExists && bExists && SameExistingFile(a, b);
    return BaseNameOf(a) == BaseNameOf(b) && SameExistingFile(FolderOf(a), FolderOf(b));
}

}  // namespace kestrove

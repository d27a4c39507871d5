// SPDX-License-Identifier: MIT
#include <stdlib.h>

#include <cstdlib>

#include "demo/temporary_folder.h"

namespace kestrove::demo {

// Lets mkdtemp replace the X characters of pattern in place, so the returned path names the folder
// just made; an unset or empty TMPDIR means /tmp.
std::string MakePrivateTemporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrove-demo-XXXXXX";
    if (!::mkdtemp(pattern.data())) return std::string();  // mode 0700
    return pattern + "/";
}

}  // namespace kestrove::demo

// SPDX-License-Identifier: MIT
// A new folder of this user's own under the system's temporary folder, for the demo's sample file when
// the program's folder cannot be written. The build picks the POSIX or the Windows half.
#pragma once

#include <string>

namespace kestrove::demo {

// Its path with a trailing separator, or empty when none could be made.
std::string MakePrivateTemporaryFolder();

}  // namespace kestrove::demo

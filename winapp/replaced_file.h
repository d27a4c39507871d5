// SPDX-License-Identifier: MIT
// A file the window writes (the saved log, the remembered folder): written whole to a new file beside
// it, then moved into its place, so a reader never meets half of it.
#pragma once

#include <string>

namespace kestrove::winapp {

// False with the system's reason when it could not be written.
bool WriteReplacingFile(const std::wstring& path, const std::string& bytes, std::string& reason);

}  // namespace kestrove::winapp

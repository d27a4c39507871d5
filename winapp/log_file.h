// SPDX-License-Identifier: MIT
// Save Log: the activity log's lines as the list shows them, one a line, UTF-8.
#pragma once

#include <string>
#include <vector>

namespace kestrove::winapp {

// False with the reason when the file could not be written.
bool SaveLogFile(const std::vector<std::string>& lines, const std::wstring& path, std::string& reason);

}  // namespace kestrove::winapp

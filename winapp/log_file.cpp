// SPDX-License-Identifier: MIT
#include "winapp/log_file.h"

#include "winapp/replaced_file.h"
#include "winapp/window_text.h"

namespace kestrove::winapp {

bool SaveLogFile(const std::vector<std::string>& lines, const std::wstring& path, std::string& reason) {
    std::string text;
    for (const std::string& line : lines) text += ListLineText(line) + "\r\n";
    return WriteReplacingFile(path, text, reason);
}

}  // namespace kestrove::winapp

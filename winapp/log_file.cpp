// SPDX-License-Identifier: MIT
#include "winapp/log_file.h"

#include "os/windows/utf16.h"
#include "os/written_file.h"
#include "winapp/window_text.h"

namespace kestrove::winapp {

bool SaveLogFile(const std::vector<std::string>& lines, const std::wstring& path, std::string& reason) {
    std::string text;
    for (const std::string& line : lines) text += ListLineText(line) + "\r\n";
    // The checked replace: never through a link, and no other file beside it is touched.
    return WriteFileReplacing(Utf8(path), text, DEFAULT_FILE_MODE, reason);
}

}  // namespace kestrove::winapp

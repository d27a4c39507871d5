// SPDX-License-Identifier: MIT
// A JSON text as one line that every line-splitting reader keeps whole: the controls and line breaks a
// device's text can carry appear only as \uXXXX escapes.
#pragma once

#include <string>

namespace kestrove::cli {

// json as a JSON serializer writes it (valid UTF-8, no raw C0 control) with every control written as
// \uXXXX: the short escapes \b \f \n \r \t, DEL and the C1 controls U+0080..U+009F, and also the line
// and paragraph separators U+2028 and U+2029, which JSON allows raw. The value it stands for is unchanged.
std::string JsonLineSafe(const std::string& json);

}  // namespace kestrove::cli

// SPDX-License-Identifier: MIT
// Text that came from a device, made safe for a terminal, a pipe or a log file: every control
// character (C0 below 0x20, DEL, and C1 0x80..0x9F, which a terminal may take as the start of an
// escape sequence, whether as a raw byte or encoded in UTF-8), the line and paragraph separators
// U+2028 and U+2029 (a line end to some line-splitting readers) and every byte that is not part of
// valid UTF-8 becomes '?'. Valid UTF-8 text otherwise passes unchanged.
#pragma once

#include <string>

namespace kestrove {

std::string TerminalSafe(const std::string& text);
// Text of several lines, each made safe as above; its line feeds kept.
std::string TerminalSafeLines(const std::string& text);

}  // namespace kestrove

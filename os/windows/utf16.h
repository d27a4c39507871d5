// SPDX-License-Identifier: MIT
// Text at the Windows edge: the program keeps UTF-8, Windows calls take and give UTF-16.
#pragma once

#include <string>

namespace kestrove {

// Empty when text is not valid UTF-8 (a path that cannot be named is never opened by another name).
std::wstring Utf16(const std::string& text);
// Invalid UTF-16 (an unpaired surrogate) becomes U+FFFD.
std::string Utf8(const std::wstring& text);

}  // namespace kestrove

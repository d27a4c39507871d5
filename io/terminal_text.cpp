// SPDX-License-Identifier: MIT
#include "io/terminal_text.h"

#include <cstddef>
#include <cstdint>

namespace kestrove {

namespace {

// Length of the valid UTF-8 sequence starting at text[i] (1..4), or 0 when the byte there does not
// begin one. Overlong forms, surrogates and code points above U+10FFFF are not valid.
size_t Utf8Length(const std::string& text, size_t i, uint32_t& codePoint) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    size_t length;
    uint32_t min;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, min = 0x80, codePoint = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, min = 0x800, codePoint = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, min = 0x10000, codePoint = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() - i < length) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        codePoint = codePoint << 6 | (byte(i + k) & 0x3Fu);
    }
    if (codePoint < min || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
    return length;
}

// Controls, and the line and paragraph separators that line-splitting readers take for a line end.
bool IsReplaced(uint32_t codePoint) {
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) || codePoint == 0x2028 || codePoint == 0x2029;
}

}  // namespace

std::string TerminalSafe(const std::string& text) {
    std::string safe;
    safe.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t codePoint = 0;
        const size_t length = Utf8Length(text, i, codePoint);
        if (length == 0 || IsReplaced(codePoint)) {
            safe += '?';
            i += length == 0 ? 1 : length;
        } else {
            safe.append(text, i, length);
            i += length;
        }
    }
    return safe;
}

std::string TerminalSafeLines(const std::string& text) {
    std::string safe;
    safe.reserve(text.size());
    for (size_t from = 0; from < text.size();) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        safe += TerminalSafe(text.substr(from, end - from));
        if (end < text.size()) safe += '\n';
        from = end + 1;
    }
    return safe;
}

}  // namespace kestrove

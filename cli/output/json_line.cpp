// SPDX-License-Identifier: MIT
#include "cli/output/json_line.h"

#include <cstdint>
#include <cstdio>

namespace kestrove::cli {

namespace {

void AppendEscape(std::string& out, uint32_t codePoint) {
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned>(codePoint));
    out += text;
}

// The control a short escape stands for, 0 for another escape.
uint32_t ShortEscape(char c) {
    switch (c) {
        case 'b': return 0x08;
        case 'f': return 0x0C;
        case 'n': return 0x0A;
        case 'r': return 0x0D;
        case 't': return 0x09;
        default: return 0;
    }
}

}  // namespace

std::string JsonLineSafe(const std::string& json) {
    // Backslashes and bytes above 0x7F occur only inside strings, and valid UTF-8 has C2 and E2 only as
    // lead bytes: byte patterns find every character meant.
    std::string out;
    out.reserve(json.size());
    const auto byte = [&](size_t i) { return i < json.size() ? static_cast<uint8_t>(json[i]) : 0u; };
    for (size_t i = 0; i < json.size();) {
        if (json[i] == '\\' && i + 1 < json.size()) {
            const uint32_t control = ShortEscape(json[i + 1]);
            if (control != 0)
                AppendEscape(out, control);
            else
                out.append(json, i, 2);
            i += 2;
        } else if (byte(i) == 0x7F) {
            AppendEscape(out, 0x7F);
            i += 1;
        } else if (byte(i) == 0xC2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F) {
            AppendEscape(out, byte(i + 1));
            i += 2;
        } else if (byte(i) == 0xE2 && byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9)) {
            AppendEscape(out, byte(i + 2) == 0xA8 ? 0x2028 : 0x2029);
            i += 3;
        } else {
            out += json[i];
            i += 1;
        }
    }
    return out;
}

}  // namespace kestrove::cli

// SPDX-License-Identifier: MIT
// kestrove-cli's JSON Lines: every control and line separator of a device's text escaped as \uXXXX, the
// value unchanged.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/output/json_line.h"

namespace kestrove::cli {
namespace {

using nlohmann::json;
using namespace std::string_literals;

std::string Dumped(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// No byte a reader could take for a line end or a control: C0, DEL, C1 in UTF-8, U+2028, U+2029.
bool OneCleanLine(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        const auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0u;
        if (b < 0x20 || b == 0x7F || (b == 0xC2 && next >= 0x80 && next <= 0x9F)) return false;
        if (b == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9)) return false;
    }
    return true;
}

TEST(JsonLine, ControlsAndSeparatorsBecomeUnicodeEscapes) {
    struct Case {
        const char* name;
        std::string text;     // the string value
        std::string escaped;  // how it appears between the quotes
    } cases[] = {
        {"plain", "Remote 2", "Remote 2"},
        {"line feed and carriage return", "a\nb\rc", "a\\u000ab\\u000dc"},
        {"tab, backspace, form feed", "\t\b\f", "\\u0009\\u0008\\u000c"},
        {"other C0 and NUL", "\x1B[2J\x01"s + '\0', "\\u001b[2J\\u0001\\u0000"},
        {"DEL", "a\x7F", "a\\u007f"},
        {"C1 in UTF-8", "\xC2\x85x\xC2\x9B", "\\u0085x\\u009b"},
        {"line and paragraph separators",
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         "a\\u2028b\\u2029"},
        {"neighbours kept", "\xC2\xA0\xE2\x80\xA7\xE2\x80\xAA", "\xC2\xA0\xE2\x80\xA7\xE2\x80\xAA"},
        {"a backslash before n stays text", "C:\\new", "C:\\\\new"},
        {"quote and slash", "\"/", "\\\"/"},
        {"invalid UTF-8 replaced",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = JsonLineSafe(Dumped(json{{"line", c.text}}));
        EXPECT_EQ(line, "{\"line\":\"" + c.escaped + "\"}");
        EXPECT_TRUE(OneCleanLine(line)) << line;
    }
}

TEST(JsonLine, ParsesBackToTheSameValue) {
    // Every character from U+0000 to U+00FF, the separators and their neighbours, in keys and values.
    std::string text;
    for (unsigned c = 0; c < 0x80; ++c) text += static_cast<char>(c);
    for (unsigned c = 0x80; c < 0x100; ++c)
        text += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    text += "\xE2\x80\xA7\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAA\\n\\u2028";
    const json value = {{"event", "log"}, {text, text}, {"list", {text, 1, nullptr}}};
    const std::string line = JsonLineSafe(Dumped(value));
    EXPECT_TRUE(OneCleanLine(line)) << line;
    EXPECT_EQ(json::parse(line), value);
}

}  // namespace
}  // namespace kestrove::cli

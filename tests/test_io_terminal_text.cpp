// SPDX-License-Identifier: MIT
// Device texts on their way to a terminal: controls and escape starters replaced, UTF-8 kept.
#include <gtest/gtest.h>

#include <string>

#include "io/terminal_text.h"

namespace kestrove {
namespace {

using namespace std::string_literals;

// Pins down which bytes TerminalSafe turns into "?" and which it keeps. A valid but unwanted code
// point becomes one "?", as C2 9B does, while a malformed sequence gets one for each byte, so C0
// 9B E0 80 9B gives five. The table holds chosen examples, the next test sweeps pairs of bytes for
// properties that must hold for any input, and the last one covers TerminalSafeLines, which works
// line by line.
TEST(TerminalSafe, ReplacesControlsAndEscapeStartersAndKeepsText) {
    // Some literals are split after a hex escape because the escape would take in a following hex
    // digit, as in \x9B2. The s suffix keeps the text after the NUL, which a plain C string would
    // lose.
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"plain", "Remote 2 (v1.0)", "Remote 2 (v1.0)"},
        {"empty", "", ""},
        {"window title", "\x1B]0;owned\x07name", "?]0;owned?name"},
        {"clear screen", "\x1B[2J\x1B[H", "?[2J?[H"},
        {"fake line", "ok\r\nUpdate Completed!", "ok??Update Completed!"},
        {"tab, backspace, NUL", "a\tb\bc\0d"s, "a?b?c?d"},
        {"DEL", "a\x7F", "a?"},
        {"8-bit CSI byte",
         "\x9B"
         "2J",
         "?2J"},
        {"C1 encoded in UTF-8",
         "\xC2\x9B"
         "2J\xC2\x85",
         "?2J?"},
        {"UTF-8 kept", "Fernbedienung \xC3\xBC \xE7\xA0\x94\xE5\x8F\x91 \xF0\x9F\x8E\xAE",
         "Fernbedienung \xC3\xBC \xE7\xA0\x94\xE5\x8F\x91 \xF0\x9F\x8E\xAE"},
        {"first C1-free code point", "\xC2\xA0", "\xC2\xA0"},
        {"line and paragraph separators", "ok\xE2\x80\xA8Update Completed!\xE2\x80\xA9", "ok?Update Completed!?"},
        {"their neighbours kept", "\xE2\x80\xA7\xE2\x80\xAA", "\xE2\x80\xA7\xE2\x80\xAA"},
        {"overlong ESC", "\xC0\x9B\xE0\x80\x9B", "?????"},
        {"truncated sequence at the end", "ab\xE7\xA0", "ab??"},
        {"truncated sequence before ASCII",
         "\xE7\xA0"
         "a",
         "??a"},
        {"stray continuation bytes", "\x80\xBF", "??"},
        {"surrogate", "\xED\xA0\x80", "???"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80\xF5\x80", "??????"},
        {"0xFF", "\xFF\xFE", "??"},
    };
    for (const auto& c : cases) EXPECT_EQ(TerminalSafe(c.in), c.out) << c.name;
}

TEST(TerminalSafe, TheResultIsValidTextWithoutControlsWhateverTheInput) {
    // Every pair of bytes, alone and around a three-byte lead. What passes once passes unchanged
    // again, so the result is valid UTF-8 free of controls; no C0 byte or DEL survives.
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            // b is tried after a and also after the lead byte E7. That lead needs two more bytes
            // and gets one, so the input always ends in a cut sequence.
            const std::string in{static_cast<char>(a), static_cast<char>(b), '\xE7', static_cast<char>(b)};
            const std::string out = TerminalSafe(in);
            ASSERT_EQ(TerminalSafe(out), out) << a << " " << b;
            // c must be unsigned: where char is signed, the bytes from 0x80 up would be negative
            // and count as below 0x20.
            for (unsigned char c : out) ASSERT_FALSE(c < 0x20 || c == 0x7F) << a << " " << b;
            // Each "?" stands for at least one input byte, so the text can shrink but not grow.
            ASSERT_LE(out.size(), in.size());
        }
    }
}

// Only the line feed is treated differently from TerminalSafe: the "\r" before it still becomes
// "?", and U+2028 does not count as a line end. A final line feed is neither added nor dropped.
TEST(TerminalSafeLines, KeepsLineFeedsAndMakesEachLineSafe) {
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"empty", "", ""},
        {"lines kept", "a\nb\n", "a\nb\n"},
        {"no line feed at the end", "a\nb", "a\nb"},
        {"empty lines", "\n\n", "\n\n"},
        {"controls in each line",
         "\x1B[2Ja\r\n\xC2\x9B"
         "b\xE2\x80\xA8"
         "c\n",
         "?[2Ja?\n?b?c\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(TerminalSafeLines(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace kestrove

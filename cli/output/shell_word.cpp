// SPDX-License-Identifier: MIT
#include "cli/output/shell_word.h"

namespace kestrove::cli {

namespace {

// Turns a text into one word of a command line. Text made only of plain characters comes back
// unchanged, while all other text, the empty one included, is quoted so that it still counts as a
// word. PosixShellWord and CmdWord share this test but escape differently.
bool OnlyOf(const std::string& text, const char* characters) {
    return !text.empty() && text.find_first_not_of(characters) == std::string::npos;
}

constexpr const char* LETTERS_AND_DIGITS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

}  // namespace

std::string PosixShellWord(const std::string& text) {
    if (OnlyOf(text, (std::string(LETTERS_AND_DIGITS) + "/._-+=:,@").c_str())) return text;
    std::string word = "'";
    for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

std::string CmdWord(const std::string& text) {
    if (OnlyOf(text, (std::string(LETTERS_AND_DIGITS) + "/\\._-+=:,@").c_str())) return text;
    std::string word = "\"";
    // Backslashes not yet written: one before a double quote becomes 1 * 2 + 1 = 3.
    size_t backslashes = 0;
    for (char c : text) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are plain unless a double quote follows them.
        word.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        word += c;
    }
    word.append(backslashes * 2, '\\');
    return word + "\"";
}

}  // namespace kestrove::cli

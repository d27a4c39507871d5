// SPDX-License-Identifier: MIT
#include "settings/ini_reader.h"

#include <cstring>

#include "io/regular_file.h"

namespace kestrove {

namespace {

// Keeps the INI text as one string and searches it from the start on every Get; nothing is parsed
// or cached at load time. Get walks the text line by line with pointers, narrows each line with
// the helpers here, remembers whether it is inside the wanted section and copies only the value it
// returns.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

void Trim(const char*& begin, const char*& end) {
    while (begin < end && IsBlank(*begin)) ++begin;
    while (end > begin && IsBlank(end[-1])) --end;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(const char* begin, const char* end, const std::string& name) {
    if (static_cast<size_t>(end - begin) != name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (Lower(begin[i]) != Lower(name[i])) return false;
    return true;
}

const char* LastOf(const char* begin, const char* end, char c) {
    for (const char* p = end; p > begin; --p)
        if (p[-1] == c) return p - 1;
    return nullptr;
}

}  // namespace

bool IniReader::LoadFile(const std::string& path, std::string& problem) {
    return ReadRegularFile(path, INI_FILE_MAX_BYTES, text_, problem);
}

bool IniReader::LoadFile(const std::string& path) {
    std::string problem;
    return LoadFile(path, problem);
}

void IniReader::LoadText(const char* data, size_t size) { text_.assign(data, size); }

std::string IniReader::Get(const std::string& section, const std::string& key) const {
    const char* p = text_.data();
    const char* const end = p + text_.size();
    // Left in place, the mark would stand before the '[' of a header on the first line, and that
    // section would not be found.
    if (end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;

    bool inSection = false;
    while (p < end) {
        const char* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* begin = p;
        const char* lineEnd = newline ? newline : end;
        // Moved on before the checks below, so each continue goes to the next line; a last line
        // without LF ends the loop.
        p = newline ? newline + 1 : end;
        Trim(begin, lineEnd);
        if (begin == lineEnd || *begin == ';') continue;

        if (*begin == '[') {
            // The last bracket closes the name: "[a]b]" names the section "a]b", and whatever
            // follows that bracket is ignored.
            const char* close = LastOf(begin + 1, lineEnd, ']');
            if (!close) continue;
            if (inSection) return std::string();  // only the first section of the name counts
            const char* nameBegin = begin + 1;
            const char* nameEnd = close;
            Trim(nameBegin, nameEnd);
            inSection = SameName(nameBegin, nameEnd, section);
            continue;
        }
        if (!inSection) continue;

        const char* equals = static_cast<const char*>(std::memchr(begin, '=', static_cast<size_t>(lineEnd - begin)));
        const char* keyEnd = equals ? equals : lineEnd;
        const char* keyBegin = begin;
        Trim(keyBegin, keyEnd);
        if (!SameName(keyBegin, keyEnd, key)) continue;
        if (!equals) return std::string();

        const char* valueBegin = equals + 1;
        const char* valueEnd = lineEnd;
        // Cut before trimming, so blanks ahead of the NUL are dropped too and the closing quote is
        // looked for ahead of it.
        if (const void* nul = std::memchr(valueBegin, '\0', static_cast<size_t>(valueEnd - valueBegin)))
            valueEnd = static_cast<const char*>(nul);
        Trim(valueBegin, valueEnd);
        // At least two characters, so a lone quote is not taken as both ends. Blanks inside the
        // quotes stay, because trimming is already done.
        if (valueEnd - valueBegin >= 2 && *valueBegin == '"' && valueEnd[-1] == '"') {
            ++valueBegin;
            --valueEnd;
        }
        // Measured after the quotes are gone, so they do not count towards the limit.
        if (static_cast<size_t>(valueEnd - valueBegin) > INI_VALUE_MAX) valueEnd = valueBegin + INI_VALUE_MAX;
        return std::string(valueBegin, valueEnd);
    }
    return std::string();
}

}  // namespace kestrove

// SPDX-License-Identifier: MIT
// Reads values from INI text the way the settings file has always been read:
// - section and key names match without regard to ASCII letter case;
// - only the first section of a name is searched, and the first matching key in it wins;
// - blanks (space, tab, CR, VT, FF) around section names, key names and values are dropped;
// - a value enclosed in matching double quotes loses them;
// - lines whose first non-blank character is ';' are comments; a line "[name" without ']' is ignored;
// - a key line without '=' has an empty value; keys before the first section belong to none;
// - a value ends at a NUL byte and is cut to 254 characters;
// - lines end with LF (a CR before it is a blank); a UTF-8 byte order mark at the start is skipped.
// Any content is accepted; nothing is read outside the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrove {

constexpr size_t INI_VALUE_MAX = 254;
// Largest settings file read: 64 KiB. A real one is a few hundred bytes.
constexpr uint64_t INI_FILE_MAX_BYTES = 64 * 1024;

class IniReader {
public:
    // Reads the whole file; false when it cannot be opened or read, is not a regular file or is larger
    // than INI_FILE_MAX_BYTES (the reader then holds no text, and problem says why).
    bool LoadFile(const std::string& path, std::string& problem);
    bool LoadFile(const std::string& path);
    void LoadText(const char* data, size_t size);
    void LoadText(const std::string& text) { LoadText(text.data(), text.size()); }

    // The value of key in section, or the empty text when the section or key is missing.
    std::string Get(const std::string& section, const std::string& key) const;

private:
    std::string text_;
};

}  // namespace kestrove

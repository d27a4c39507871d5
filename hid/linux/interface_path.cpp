// SPDX-License-Identifier: MIT
#include "hid/linux/interface_path.h"

#include <cctype>
#include <cstdio>

namespace kestrove::hidraw {

namespace {

// Writes and reads the text that names one collection of a node. Parsing runs over a lower-cased
// copy with a position that each helper moves forward, while the devnode is cut from the original
// text; lower-casing keeps the length, so offsets found in one hold in the other.
constexpr char MARKER[] = "#hid#vid_";

std::string Lower(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Reads exactly `digits` hex digits at pos.
bool ReadHex(const std::string& s, size_t& pos, size_t digits, uint32_t& value) {
    // Callers pass a pos no larger than s.size(), which keeps this unsigned subtraction from
    // wrapping.
    if (s.size() - pos < digits) return false;
    value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const char c = s[pos + i];
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<uint32_t>(c - 'a' + 10);
        else
            return false;
        value = value * 16 + d;
    }
    pos += digits;
    return true;
}

bool Expect(const std::string& s, size_t& pos, const char* text) {
    for (; *text; ++text, ++pos)
        if (pos >= s.size() || s[pos] != *text) return false;
    return true;
}

}  // namespace

std::string FormatInterfacePath(const std::string& devnode, uint16_t vendorId, uint16_t productId,
                                unsigned collection) {
    char suffix[64];
    // At most 36 characters even with a ten-digit collection, so the buffer does not cut it short.
    std::snprintf(suffix, sizeof suffix, "#HID#vid_%04x&pid_%04x&col%02u", vendorId, productId, collection);
    return devnode + suffix;
}

bool ParseInterfacePath(const std::string& path, InterfacePath& out) {
    const std::string lower = Lower(path);
    // The last marker counts, so a devnode that contains the marker text itself is still split in
    // the right place. A marker at 0 would leave an empty devnode.
    const size_t marker = lower.rfind(MARKER);
    if (marker == std::string::npos || marker == 0) return false;
    size_t pos = marker + sizeof MARKER - 1;
    uint32_t vid = 0, pid = 0;
    if (!ReadHex(lower, pos, 4, vid) || !Expect(lower, pos, "&pid_") || !ReadHex(lower, pos, 4, pid) ||
        !Expect(lower, pos, "&col"))
        return false;
    // Written as %02u: two digits, more only past 99, no other leading zeros. There is no collection 0.
    const size_t digitsStart = pos;
    unsigned long collection = 0;
    while (pos < lower.size() && std::isdigit(static_cast<unsigned char>(lower[pos]))) {
        collection = collection * 10 + static_cast<unsigned long>(lower[pos] - '0');
        // Tested after each digit, so a long run of digits cannot overflow: 65535 passes, 65536
        // ends the parse.
        if (collection > 0xFFFF) return false;
        ++pos;
    }
    if (pos != lower.size() || collection == 0) return false;
    char canonical[16];
    std::snprintf(canonical, sizeof canonical, "%02lu", collection);
    // "col1" and "col001" both give 1, whose canonical text is "01", so both are refused; "col01"
    // and "col100" pass.
    if (lower.compare(digitsStart, std::string::npos, canonical) != 0) return false;
    // out is written only after everything has matched, so a failed parse leaves it as it was.
    out.devnode = path.substr(0, marker);
    out.vendorId = static_cast<uint16_t>(vid);
    out.productId = static_cast<uint16_t>(pid);
    out.collection = static_cast<unsigned>(collection);
    return true;
}

}  // namespace kestrove::hidraw

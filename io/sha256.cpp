// SPDX-License-Identifier: MIT
#include "io/sha256.h"

#include <cctype>
#include <sstream>
#include <vector>

#include "io/file_identity.h"
#include "io/regular_file.h"
#include "os/paths.h"
#include "os/sha256.h"

namespace kestrove {

namespace {

// Computes SHA-256 digests of memory and files as hex text, and picks a file's expected digest out
// of a checksum list. Data goes through a Sha256 object in one or more pieces, and Finish turns
// the result into text. Typed and listed digests pass through one normalizer, so they can be
// compared as plain strings.
constexpr const char* NO_DIGEST = "no SHA-256 from the system";

// An empty string means that no digest could be had; a real one has two digits per byte, 0xAF
// giving "af".
std::string Finish(Sha256& hash) {
    uint8_t digest[SHA256_BYTES];
    if (!hash.Finish(digest)) return std::string();
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

}  // namespace

std::string Sha256Hex(const void* data, size_t size) {
    Sha256 hash;
    hash.Add(data, size);
    return Finish(hash);
}

bool FileSha256(const std::string& path, uint64_t maxBytes, std::string& digest, std::string& problem) {
    RegularFile file;
    if (!file.Open(path, maxBytes)) {
        problem = file.Problem();
        return false;
    }
    Sha256 hash;
    // Files are hashed in pieces of up to 64 KiB, so memory use does not grow with their size.
    std::vector<char> part(size_t(1) << 16);
    for (;;) {
        const int64_t n = file.Read(part.data(), part.size());
        if (n < 0) {
            problem = file.Problem();
            return false;
        }
        if (n == 0) break;
        hash.Add(part.data(), static_cast<size_t>(n));
    }
    digest = Finish(hash);
    // Here digest has already been overwritten with the empty string, while a failed read leaves
    // it as it was.
    if (digest.empty()) problem = NO_DIGEST;
    return !digest.empty();
}

bool NormalizeSha256(const std::string& text, std::string& digest) {
    if (text.size() != SHA256_HEX_DIGITS) return false;
    std::string lower;
    for (char c : text) {
        // The cast matters: isxdigit is undefined for negative values, which a plain char above
        // 0x7F may have.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    digest = lower;
    return true;
}

namespace {

// Whether a checksum line's name is the file at path: its own name, or a path (absolute, or from the
// checksum file's folder or the current one) to this very file.
bool NamesFile(const std::string& name, const std::string& path) {
    // A name without a folder is compared as text alone; the file system is not asked.
    if (BaseNameOf(name) == name) return name == BaseNameOf(path);
    if (IsAbsolutePath(name)) return SameExistingFile(name, path);
    return SameExistingFile(FolderOf(path) + "/" + name, path) || SameExistingFile(name, path);
}

}  // namespace

bool ChecksumFileDigest(const std::string& contents, const std::string& path, std::string& digest,
                        std::string& problem) {
    std::istringstream lines(contents);
    std::string line, found;
    while (std::getline(lines, line)) {
        // Without this, a bare digest ending in CR LF would count 65 characters and be refused.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::string value;
        if (line.size() < SHA256_HEX_DIGITS || !NormalizeSha256(line.substr(0, SHA256_HEX_DIGITS), value)) {
            problem = "not a sha256sum line: " + line.substr(0, 80);
            return false;
        }
        const bool alone = line.size() == SHA256_HEX_DIGITS;
        // Longer than 66 means that at least one character of name follows the two separators.
        const bool named = line.size() > SHA256_HEX_DIGITS + 2 && line[SHA256_HEX_DIGITS] == ' ' &&
                           (line[SHA256_HEX_DIGITS + 1] == ' ' || line[SHA256_HEX_DIGITS + 1] == '*');
        if (!alone && !named) {
            problem = "not a sha256sum line: " + line.substr(0, 80);
            return false;
        }
        // The form was checked first, so a malformed line fails the whole list even when it
        // concerns another file.
        if (!alone && !NamesFile(line.substr(SHA256_HEX_DIGITS + 2), path)) continue;
        // Repeated lines with the same digest are fine, and letter case makes no conflict because
        // value is already lower-case.
        if (!found.empty() && found != value) {
            problem = "two different digests for " + BaseNameOf(path) + " in it";
            return false;
        }
        found = value;
    }
    // Accepted values have 64 digits, so empty can only mean that no line matched.
    if (found.empty()) {
        problem = "no digest for " + BaseNameOf(path) + " in it";
        return false;
    }
    digest = found;
    return true;
}

}  // namespace kestrove

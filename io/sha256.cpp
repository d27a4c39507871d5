// SPDX-License-Identifier: MIT
#include "io/sha256.h"

#include <openssl/evp.h>

#include <cctype>
#include <memory>
#include <sstream>
#include <vector>

#include "io/file_identity.h"
#include "io/regular_file.h"

namespace kestrove {

namespace {

struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

Context NewContext() {
    Context context(EVP_MD_CTX_new());
    if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) context.reset();
    return context;
}

std::string Finish(EVP_MD_CTX* context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest, &length) != 1) return std::string();
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(digits[digest[i] >> 4]);
        text.push_back(digits[digest[i] & 0x0F]);
    }
    return text;
}

}  // namespace

std::string Sha256Hex(const void* data, size_t size) {
    Context context = NewContext();
    if (!context || EVP_DigestUpdate(context.get(), data, size) != 1) return std::string();
    return Finish(context.get());
}

bool FileSha256(const std::string& path, uint64_t maxBytes, std::string& digest, std::string& problem) {
    RegularFile file;
    if (!file.Open(path, maxBytes)) {
        problem = file.Problem();
        return false;
    }
    Context context = NewContext();
    if (!context) {
        problem = "no SHA-256 from libcrypto";
        return false;
    }
    std::vector<char> part(size_t(1) << 16);
    for (;;) {
        const ssize_t n = file.Read(part.data(), part.size());
        if (n < 0) {
            problem = file.Problem();
            return false;
        }
        if (n == 0) break;
        EVP_DigestUpdate(context.get(), part.data(), static_cast<size_t>(n));
    }
    digest = Finish(context.get());
    if (digest.empty()) problem = "no SHA-256 from libcrypto";
    return !digest.empty();
}

bool NormalizeSha256(const std::string& text, std::string& digest) {
    if (text.size() != SHA256_HEX_DIGITS) return false;
    std::string lower;
    for (char c : text) {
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
    if (name.find('/') == std::string::npos) return name == BaseNameOf(path);
    if (name.front() == '/') return SameExistingFile(name, path);
    return SameExistingFile(FolderOf(path) + "/" + name, path) || SameExistingFile(name, path);
}

}  // namespace

bool ChecksumFileDigest(const std::string& contents, const std::string& path, std::string& digest,
                        std::string& problem) {
    std::istringstream lines(contents);
    std::string line, found;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::string value;
        if (line.size() < SHA256_HEX_DIGITS || !NormalizeSha256(line.substr(0, SHA256_HEX_DIGITS), value)) {
            problem = "not a sha256sum line: " + line.substr(0, 80);
            return false;
        }
        const bool alone = line.size() == SHA256_HEX_DIGITS;
        const bool named = line.size() > SHA256_HEX_DIGITS + 2 && line[SHA256_HEX_DIGITS] == ' ' &&
                           (line[SHA256_HEX_DIGITS + 1] == ' ' || line[SHA256_HEX_DIGITS + 1] == '*');
        if (!alone && !named) {
            problem = "not a sha256sum line: " + line.substr(0, 80);
            return false;
        }
        if (!alone && !NamesFile(line.substr(SHA256_HEX_DIGITS + 2), path)) continue;
        if (!found.empty() && found != value) {
            problem = "two different digests for " + BaseNameOf(path) + " in it";
            return false;
        }
        found = value;
    }
    if (found.empty()) {
        problem = "no digest for " + BaseNameOf(path) + " in it";
        return false;
    }
    digest = found;
    return true;
}

}  // namespace kestrove

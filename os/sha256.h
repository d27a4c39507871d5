// SPDX-License-Identifier: MIT
// SHA-256 as the system provides it: OpenSSL's libcrypto on POSIX, BCrypt on Windows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrove {

constexpr size_t SHA256_BYTES = 32;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // Adds size bytes at data, in as many calls as the caller likes.
    void Add(const void* data, size_t size);
    // The digest of everything added; false when the system gave no SHA-256 or failed on the way. Once only.
    bool Finish(uint8_t (&digest)[SHA256_BYTES]);

private:
    void* state_ = nullptr;  // the system's hash object
    bool failed_ = false;
};

}  // namespace kestrove

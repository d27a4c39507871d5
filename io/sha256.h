// SPDX-License-Identifier: MIT
// SHA-256 digests of firmware files, from the system's provider (os/sha256.h), as the 64 lower-case hex
// digits that sha256sum prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrove {

constexpr size_t SHA256_HEX_DIGITS = 64;

// The digest of size bytes at data.
std::string Sha256Hex(const void* data, size_t size);

// The digest of a regular file of at most maxBytes, read as RegularFile reads it; false with problem
// set when it cannot be read.
bool FileSha256(const std::string& path, uint64_t maxBytes, std::string& digest, std::string& problem);

// A digest as the user typed it: 64 hex digits in either case, made lower-case. False for anything else.
bool NormalizeSha256(const std::string& text, std::string& digest);

// The digest that a checksum file (as sha256sum writes it) gives for the file at path, the file it lies
// beside: its lines "<64 hex digits> <space or *><name>" that name this file, and lines of the 64 digits
// alone. A name without a folder names it when it is the file's own name; one with a folder only when
// that path (absolute, or from the file's folder or the current one) is this very file. False with
// problem set when a line is not of that form, none names the file, or two give it different digests.
bool ChecksumFileDigest(const std::string& contents, const std::string& path, std::string& digest,
                        std::string& problem);

}  // namespace kestrove

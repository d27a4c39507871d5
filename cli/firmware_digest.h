// SPDX-License-Identifier: MIT
// The firmware file that was meant: its SHA-256 against the digest given with --sha256 and the one in a
// FILE.hex.sha256 beside it, checked before anything is sent to a device.
#pragma once

#include <cstdio>
#include <string>

namespace CLI {
class App;
}

namespace kestrove::cli {

struct DigestOptions {
    std::string sha256;           // --sha256 HEX, empty when not given
    bool noChecksumFile = false;  // --no-checksum-file
};

// Adds --sha256 and --no-checksum-file to command.
void AddDigestOptions(CLI::App& command, DigestOptions& options);

struct DigestCheck {
    bool passed = false;
    bool checked = false;  // a digest was expected (an option or a checksum file)
    std::string actual;    // the file's digest; empty when it could not be read
};

// Checks file against the expected digests. On refusal, writes to err, after "program: ", why: the
// expected and the actual digest, or what could not be read. Without any expectation it passes and
// computes nothing.
DigestCheck CheckFirmwareDigest(const std::string& file, const DigestOptions& options, const char* program,
                                std::FILE* err);

// The file's SHA-256 for the records: the one check computed, else computed now; empty when it cannot be read.
std::string FirmwareSha256(const std::string& file, const DigestCheck& check);

}  // namespace kestrove::cli

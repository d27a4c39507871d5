// SPDX-License-Identifier: MIT
// The firmware file that was meant: its SHA-256 against the digest given with --sha256 and those in the
// FILE.hex.sha256 beside it (and beside the file a symbolic link leads to), checked before anything is
// sent to a device, over the bytes the runs will load.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/runs/run_reason.h"
#include "shell/main_window_ops.h"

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
    bool checked = false;              // a digest was expected (an option or a checksum file)
    std::string actual;                // the digest of the bytes read; empty when the file could not be read
    RunReason reason = RunReason::Ok;  // why it was refused
};

// The checksum files that count for file: FILE.sha256 and, when file is (or lies in) a symbolic link, the one
// beside the file it leads to.
std::vector<std::string> ChecksumFiles(const std::string& file);

// Checks contents, read from file, against the expected digests. On refusal, writes to err, after
// "program: ", why: the expected and the actual digest, or what could not be read. Without any
// expectation an unreadable file passes (the caller says it cannot open it).
DigestCheck CheckFirmwareDigest(const std::string& file, const FirmwareFileContents& contents,
                                const DigestOptions& options, const char* program, std::FILE* err);

}  // namespace kestrove::cli

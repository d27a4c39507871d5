// SPDX-License-Identifier: MIT
#include "cli/firmware_digest.h"

#include <sys/stat.h>

#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "image/firmware_image.h"
#include "io/regular_file.h"
#include "io/sha256.h"
#include "io/terminal_text.h"

namespace kestrove::cli {

namespace {

// Decides whether a firmware file is the one the user meant, by its SHA-256. The expected digests
// are collected first, from the option and from a checksum file beside the firmware; then the file
// is hashed once and must equal each of them. Only the two successful exits set passed, so every
// other return refuses the file. FirmwareSha256 takes the result of that check to avoid hashing a
// second time.
constexpr uint64_t CHECKSUM_FILE_MAX_BYTES = 64 * 1024;

struct Expected {
    std::string digest;
    std::string source;  // "--sha256" or the checksum file's path
};

// lstat does not follow links, so a dangling link counts as present and is not passed over as if
// there were no checksum file.
bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

void AddDigestOptions(CLI::App& command, DigestOptions& options) {
    command
        .add_option("--sha256", options.sha256,
                    "refuse FILE.hex unless its SHA-256 is this (64 hex digits), before anything is sent to a device")
        ->type_name("HEX")
        ->check([](const std::string& value) {
            // CLI11 takes an empty string as valid and any other text as the error message. The
            // digest is dropped here; CheckFirmwareDigest normalizes the value again.
            std::string digest;
            return NormalizeSha256(value, digest) ? std::string() : std::string("not 64 hex digits: ") + value;
        });
    command.add_flag("--no-checksum-file", options.noChecksumFile,
                     "do not check FILE.hex against FILE.hex.sha256 beside it");
}

DigestCheck CheckFirmwareDigest(const std::string& file, const DigestOptions& options, const char* program,
                                std::FILE* err) {
    DigestCheck check;
    std::vector<Expected> expected;
    if (!options.sha256.empty()) {
        std::string digest;
        NormalizeSha256(options.sha256, digest);
        expected.push_back({digest, "--sha256"});
    }
    const std::string checksumPath = file + ".sha256";
    // For fw.hex this is fw.hex.sha256. Its absence is no error, but once present it has to be
    // usable.
    if (!options.noChecksumFile && Exists(checksumPath)) {
        std::string contents, problem, digest;
        // A checksum file that cannot be read or gives no digest for this file refuses the
        // firmware, even if --sha256 would have matched.
        if (!ReadRegularFile(checksumPath, CHECKSUM_FILE_MAX_BYTES, contents, problem) ||
            !ChecksumFileDigest(contents, file, digest, problem)) {
            std::fprintf(err, "%s: %s: %s\n", program, TerminalSafe(checksumPath).c_str(),
                         TerminalSafe(problem).c_str());
            check.checked = true;
            return check;
        }
        expected.push_back({digest, checksumPath});
    }
    // With nothing to compare, the file passes unread: checked is not set and actual stays empty.
    if (expected.empty()) {
        check.passed = true;
        return check;
    }
    check.checked = true;
    std::string problem;
    if (!FileSha256(file, HEX_FILE_MAX_BYTES, check.actual, problem)) {
        std::fprintf(err, "%s: %s: %s\n", program, TerminalSafe(file).c_str(), TerminalSafe(problem).c_str());
        return check;
    }
    for (const Expected& e : expected) {
        // This compares text, so both sides must be in the same normalized form. One difference is
        // enough to refuse, even when the other source agrees.
        if (e.digest == check.actual) continue;
        std::fprintf(err, "%s: %s is not the file meant: its SHA-256 differs from %s\n  expected %s\n  actual   %s\n",
                     program, TerminalSafe(file).c_str(), TerminalSafe(e.source).c_str(), e.digest.c_str(),
                     check.actual.c_str());
        return check;
    }
    check.passed = true;
    return check;
}

std::string FirmwareSha256(const std::string& file, const DigestCheck& check) {
    // actual is filled only when there was something to compare with; otherwise the file is hashed
    // here, and an empty result means that this failed.
    if (!check.actual.empty()) return check.actual;
    std::string digest, problem;
    return FileSha256(file, HEX_FILE_MAX_BYTES, digest, problem) ? digest : std::string();
}

}  // namespace kestrove::cli

// SPDX-License-Identifier: MIT
#include "cli/commands/firmware_digest.h"

#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "io/file_identity.h"
#include "io/regular_file.h"
#include "io/sha256.h"
#include "io/terminal_text.h"
#include "os/file_identity.h"
#include "os/paths.h"

namespace kestrove::cli {

namespace {

// Decides whether a firmware file's bytes match the digests expected of them. CheckFirmwareDigest
// gathers the expectations in one list, the option's first and then those ChecksumFileDigests
// reads, and compares each with the hash of the bytes already in memory. ChecksummedNames settles
// which names count, for that check and for ChecksumFiles alike. A refusal is printed to err where
// it is found, and the caller gets the RunReason.
constexpr uint64_t CHECKSUM_FILE_MAX_BYTES = 64 * 1024;

struct Expected {
    std::string digest;
    std::string source;  // "--sha256" or the checksum file's path
};

// Asks about the name itself, not what a link leads to, so a checksum file that is a broken link
// is not taken for a missing one.
bool Exists(const std::string& path) {
    FileIdentity identity;
    return IdentifyFile(path, Links::NameItself, identity);
}

// The file as given and, when that is (or lies in) a symbolic link, the file it leads to: each may have a
// checksum file beside it. One when both checksum files are the same.
std::vector<std::string> ChecksummedNames(const std::string& file) {
    std::vector<std::string> names = {file};
    const std::string resolved = ResolvedPath(file);
    // With a.hex linking to fw/b.hex, the names are a.hex and fw/b.hex. The checksum paths are
    // compared, not the firmware paths, because those are what would be read twice.
    if (!resolved.empty() && !SamePlace(resolved + ".sha256", file + ".sha256")) names.push_back(resolved);
    return names;
}

// The result is false in every case, so a caller can report and fail in one return statement.
bool Refuse(const char* program, const std::string& what, const std::string& problem, std::FILE* err) {
    std::fprintf(err, "%s: %s: %s\n", program, TerminalSafe(what).c_str(), TerminalSafe(problem).c_str());
    return false;
}

// Adds the digests the checksum files give; false (said on err) when one cannot be read or they disagree.
bool ChecksumFileDigests(const std::string& file, const char* program, std::FILE* err,
                         std::vector<Expected>& expected) {
    // The list may already hold the --sha256 digest. Starting here compares checksum files only
    // with each other; a clash with the option surfaces later as a mismatch.
    const size_t first = expected.size();
    for (const std::string& name : ChecksummedNames(file)) {
        const std::string checksumPath = name + ".sha256";
        if (!Exists(checksumPath)) continue;
        std::string contents, problem, digest;
        if (!ReadRegularFile(checksumPath, CHECKSUM_FILE_MAX_BYTES, contents, problem) ||
            !ChecksumFileDigest(contents, name, digest, problem))
            return Refuse(program, checksumPath, problem, err);
        if (expected.size() > first && expected[first].digest != digest) {
            std::fprintf(err, "%s: %s and %s give different digests for %s\n", program,
                         TerminalSafe(expected[first].source).c_str(), TerminalSafe(checksumPath).c_str(),
                         TerminalSafe(file).c_str());
            return false;
        }
        expected.push_back({digest, checksumPath});
    }
    return true;
}

}  // namespace

void AddDigestOptions(CLI::App& command, DigestOptions& options) {
    command
        .add_option("--sha256", options.sha256,
                    "refuse FILE.hex unless its SHA-256 is this (64 hex digits), before anything is sent to a device")
        ->type_name("HEX")
        ->check([](const std::string& value) {
            // CLI11 takes an empty string as accepted and other text as the error; the normalized
            // digest is dropped here and made again in CheckFirmwareDigest.
            std::string digest;
            return NormalizeSha256(value, digest) ? std::string() : std::string("not 64 hex digits: ") + value;
        });
    command.add_flag("--no-checksum-file", options.noChecksumFile,
                     "do not check FILE.hex against FILE.hex.sha256 beside it (and beside the file a link leads to)");
}

std::vector<std::string> ChecksumFiles(const std::string& file) {
    std::vector<std::string> files;
    for (const std::string& name : ChecksummedNames(file)) files.push_back(name + ".sha256");
    return files;
}

DigestCheck CheckFirmwareDigest(const std::string& file, const FirmwareFileContents& contents,
                                const DigestOptions& options, const char* program, std::FILE* err) {
    DigestCheck check;
    if (contents.readable) check.actual = Sha256Hex(contents.bytes.data(), contents.bytes.size());
    std::vector<Expected> expected;
    if (!options.sha256.empty()) {
        std::string digest;
        NormalizeSha256(options.sha256, digest);
        expected.push_back({digest, "--sha256"});
    }
    if (!options.noChecksumFile && !ChecksumFileDigests(file, program, err, expected)) {
        check.checked = true;
        check.reason = RunReason::DigestUnreadable;
        return check;
    }
    // passed without checked tells the caller that nothing was compared.
    if (expected.empty()) {
        check.passed = true;
        return check;
    }
    check.checked = true;
    // Must come before the loop: actual is empty here and would be reported as a mismatch.
    if (!contents.readable) {
        Refuse(program, file, contents.problem, err);
        check.reason = RunReason::FileUnreadable;
        return check;
    }
    // Every expectation has to match, so if --sha256 and a checksum file disagree, no contents can
    // pass.
    for (const Expected& e : expected) {
        if (e.digest == check.actual) continue;
        std::fprintf(err, "%s: %s is not the file meant: its SHA-256 differs from %s\n  expected %s\n  actual   %s\n",
                     program, TerminalSafe(file).c_str(), TerminalSafe(e.source).c_str(), e.digest.c_str(),
                     check.actual.c_str());
        check.reason = RunReason::DigestMismatch;
        return check;
    }
    check.passed = true;
    return check;
}

}  // namespace kestrove::cli

// SPDX-License-Identifier: MIT
// kestrove-cli descriptor run as a process on files that are no descriptor.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/temp_dir.h"

namespace kestrove {
namespace {

// The macro must expand to a string literal, since the compiler joins it with the path after it.
// The test stats this file first, so a missing binary is reported as such and not as a wrong exit
// status.
const std::string CLI = KESTROVE_BINARY_DIR "/cli/kestrove-cli";

struct Outcome {
    // Stays -1 when the shell did not exit normally, a value no exit status can have.
    int status = -1;
    std::string err;
};

// Under a time limit, so that a command that hangs fails the test instead of stopping it.
Outcome Descriptor(const std::string& path, const std::string& errFile) {
    Outcome result;
    // When the limit runs out, timeout exits with 124, which matches neither the 0 nor the 1
    // expected below.
    const int raw = std::system(("timeout 20 " + CLI + " descriptor '" + path + "' >/dev/null 2>" + errFile).c_str());
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.err = TempDir::Read(errFile);
    return result;
}

TEST(CliDescriptor, RefusesWhatIsNotARegularFileAtOnceAndSaysWhy) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    struct stat info;
    ASSERT_EQ(stat(CLI.c_str(), &info), 0) << CLI << " is not built";
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = dir.Write("huge", "");
    // Sets the length to 1 GiB without writing the data, far past the 65536 bytes named in the
    // reason.
    ASSERT_EQ(truncate(huge.c_str(), 1 << 30), 0);
    struct Case {
        std::string path;
        std::string reason;
    } cases[] = {
        {fifo, "not a regular file (a FIFO)"},
        {"/dev/zero", "not a regular file (a character device)"},
        {huge, "larger than 65536 bytes"},
        {dir.File("missing"), "No such file or directory"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = Descriptor(c.path, dir.File("err"));
        EXPECT_EQ(outcome.status, 1) << c.path;
        EXPECT_EQ(outcome.err, "kestrove-cli descriptor: " + c.path + ": cannot read (" + c.reason + ")\n");
    }
    // The counterpart to the refusals: a small regular file is accepted, so the command does not
    // simply refuse everything.
    const std::string keyboard = dir.Write("keyboard", std::string("\x05\x01\x09\x06\xA1\x01\xC0", 7));
    EXPECT_EQ(Descriptor(keyboard, dir.File("err")).status, 0) << TempDir::Read(dir.File("err"));
}

}  // namespace
}  // namespace kestrove

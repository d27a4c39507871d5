// SPDX-License-Identifier: MIT
// Reading the files the program is told to read: regular files only, never blocking, never more than
// the limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "io/regular_file.h"
#include "tests/support/temp_dir.h"

namespace kestrove {
namespace {

// Runs ReadRegularFile, ReadFileNotInUse and the RegularFile class against real files, FIFOs,
// links and devices in a temporary folder. GoogleTest builds a fresh fixture, and so a fresh dir,
// for each test; a failed assertion in SetUp keeps the test body from running. The first tests
// judge a path that stays as it is, the later ones change or hold the file while it is open. A
// refusal is expected to return false and give its reason as text.
class RegularFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.Ok()); }
    TempDir dir;
};

TEST_F(RegularFileTest, ReadsARegularFileUpToItsLimit) {
    const std::string path = dir.Write("ten", "0123456789");
    // The limit is inclusive: ten bytes pass with a limit of 10 and fail with 9 below. Both
    // strings start as "old", so a success has to overwrite the bytes and also clear the problem.
    for (uint64_t limit : {10u, 11u, 1u << 20}) {
        std::string bytes = "old", problem = "old";
        EXPECT_TRUE(ReadRegularFile(path, limit, bytes, problem)) << limit;
        EXPECT_EQ(bytes, "0123456789");
        EXPECT_EQ(problem, "");
    }
    // One byte short: the refusal must empty bytes, not hand back the nine that would fit.
    std::string bytes = "old", problem;
    EXPECT_FALSE(ReadRegularFile(path, 9, bytes, problem));
    EXPECT_EQ(bytes, "");
    EXPECT_EQ(problem, "larger than 9 bytes");

    // An empty file passes even a limit of 0, as 0 bytes are not more than 0.
    std::string empty;
    EXPECT_TRUE(ReadRegularFile(dir.Write("empty", ""), 0, empty, problem));
}

TEST_F(RegularFileTest, RefusesWhatIsNotARegularFileWithoutWaiting) {
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The expected text names the device and not the link, so reading follows links and judges
    // what they lead to.
    const std::string link = dir.File("zero-link");
    ASSERT_EQ(symlink("/dev/zero", link.c_str()), 0);
    struct Case {
        std::string path;
        const char* problem;
    } cases[] = {
        {fifo, "not a regular file (a FIFO)"},  // no writer: a blocking open would wait for ever
        {"/dev/zero", "not a regular file (a character device)"},
        {link, "not a regular file (a character device)"},
        {dir.Path(), "not a regular file (a folder)"},
        {dir.File("missing"), "No such file or directory"},
        {"", "No such file or directory"},
    };
    for (const auto& c : cases) {
        std::string bytes, problem;
        // /dev/zero has no end, so going by the limit alone would report it as too large; the type
        // has to decide.
        EXPECT_FALSE(ReadRegularFile(c.path, 1 << 20, bytes, problem)) << c.path;
        EXPECT_EQ(problem, c.problem) << c.path;
        EXPECT_EQ(bytes, "");
    }
}

TEST_F(RegularFileTest, AFileThatGrowsPastTheLimitAfterOpeningFails) {
    const std::string path = dir.Write("growing", "abc");
    RegularFile file;
    ASSERT_TRUE(file.Open(path, 5));
    // The 3 bytes found at opening are within the limit of 5, so the growth below can be noticed
    // only by Read.
    EXPECT_EQ(file.Size(), 3u);
    {
        // A second descriptor leaves the read position of file alone; O_APPEND puts "defgh" after
        // "abc", which makes 8 bytes.
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "defgh", 5), 5);
        ::close(fd);
    }
    char buffer[64];
    // n outlives the loop because its last value tells the end of the file (0) from a failure
    // (-1).
    ssize_t total = 0, n;
    while ((n = file.Read(buffer, sizeof buffer)) > 0) total += n;
    EXPECT_EQ(n, -1);
    // One byte beyond the limit may be handed out, 5 + 1 = 6, since a sixth byte is what shows
    // that the file is too large.
    EXPECT_LE(total, 6);
    EXPECT_EQ(file.Problem(), "larger than 5 bytes");
}

TEST_F(RegularFileTest, AnUnreadableFileNamesTheReason) {
    // Permission bits do not stop root, so the open would succeed and the expected refusal would
    // not come.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const std::string path = dir.Write("secret", "x");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    std::string bytes, problem;
    EXPECT_FALSE(ReadRegularFile(path, 100, bytes, problem));
    EXPECT_EQ(problem, "Permission denied");
}

// A file rewritten, grown or held by a writer while it is read is refused: its bytes are of no one moment.
TEST_F(RegularFileTest, AFileIsReadNotInUseOnlyAsTheBytesOfOneMoment) {
    const std::string original(40000, 'a');  // several pieces
    // Owns one descriptor and closes it on destruction; -1 means that none is held.
    struct Fd {
        int fd = -1;
        ~Fd() {
            if (fd >= 0) ::close(fd);
        }
    };
    // The last case captures this variable by reference and stores its descriptor in the current
    // Fd. Assigning a new Fd drops the only reference to the old one, which closes that
    // descriptor.
    auto writer = std::make_shared<Fd>();
    // Overwrites four bytes at offset 100 and leaves the size at 40000, so the size cannot give
    // the change away.
    const auto rewriteInPlace = [](const std::string& path, bool keepTimes) {
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "bbbb", 4, 100), 4);
        if (keepTimes) {
            // Puts the modification time back as it was. The status change time cannot be set this
            // way and moves on by itself, so size and modification time alone would miss this
            // case.
            const timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(::futimens(fd, times), 0);
        }
        ::close(fd);
    };
    // An empty problem means that the read is expected to succeed.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> betweenPieces;  // after the first piece
        const char* problem;
    } cases[] = {
        {"left alone", [](const std::string&) {}, ""},
        {"rewritten in place, same size", [&](const std::string& p) { rewriteInPlace(p, false); },
         "the file changed while it was read"},
        {"rewritten in place, its modification time put back", [&](const std::string& p) { rewriteInPlace(p, true); },
         "the file changed while it was read"},
        {"grown", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 50000), 0); },
         "the file changed while it was read"},
        {"cut", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 20000), 0); },
         "the file changed while it was read"},
        {"opened for writing and still open at the end",
         [&](const std::string& p) { writer->fd = ::open(p.c_str(), O_WRONLY); },
         "another program writes it: close that program, or wait until its copy ends"},
    };
    for (const auto& c : cases) {
        // Starts again from the 40000 original bytes, as the case before may have rewritten, grown
        // or cut them.
        const std::string path = dir.Write("moment.hex", original);
        bool first = true;
        std::string bytes = "old", problem = "old";
        // The callback can run after several pieces; first lets the change happen once only.
        const bool ok = ReadFileNotInUse(path, 1 << 20, bytes, problem, [&] {
            if (first) c.betweenPieces(path);
            first = false;
        });
        // Closes the writer of the last case only now: it had to stay open until the read had
        // returned.
        writer = std::make_shared<Fd>();
        EXPECT_EQ(ok, *c.problem == '\0') << c.name;
        EXPECT_EQ(problem, c.problem) << c.name;
        EXPECT_EQ(bytes, ok ? original : "") << c.name;
    }
}

TEST_F(RegularFileTest, AFileHeldOpenForWritingIsNotReadAndOtherFilesAreRefusedAsBefore) {
    const std::string path = dir.Write("held.hex", "0123456789");
    std::string bytes, problem;
    {
        // Nothing is written through this descriptor: being open for writing is enough for the
        // refusal.
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        EXPECT_FALSE(ReadFileNotInUse(path, 100, bytes, problem));
        EXPECT_EQ(problem, "another program writes it: close that program, or wait until its copy ends");
        ::close(fd);
    }
    // The same file is read as soon as the writer has closed it, so the refusal leaves nothing
    // behind.
    EXPECT_TRUE(ReadFileNotInUse(path, 100, bytes, problem));
    EXPECT_EQ(bytes, "0123456789");
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(ReadFileNotInUse(fifo, 100, bytes, problem));
    EXPECT_EQ(problem, "not a regular file (a FIFO)");
    // The file is free again and holds 10 bytes, so only the limit of 9 can refuse it.
    EXPECT_FALSE(ReadFileNotInUse(path, 9, bytes, problem));
    EXPECT_EQ(problem, "larger than 9 bytes");
}

}  // namespace
}  // namespace kestrove

// SPDX-License-Identifier: MIT
// Reading the files the program is told to read: regular files only, never blocking, never more than
// the limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "io/regular_file.h"
#include "tests/support/temp_dir.h"

namespace kestrove {
namespace {

class RegularFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.Ok()); }
    TempDir dir;
};

TEST_F(RegularFileTest, ReadsARegularFileUpToItsLimit) {
    const std::string path = dir.Write("ten", "0123456789");
    for (uint64_t limit : {10u, 11u, 1u << 20}) {
        std::string bytes = "old", problem = "old";
        EXPECT_TRUE(ReadRegularFile(path, limit, bytes, problem)) << limit;
        EXPECT_EQ(bytes, "0123456789");
        EXPECT_EQ(problem, "");
    }
    std::string bytes = "old", problem;
    EXPECT_FALSE(ReadRegularFile(path, 9, bytes, problem));
    EXPECT_EQ(bytes, "");
    EXPECT_EQ(problem, "larger than 9 bytes");

    std::string empty;
    EXPECT_TRUE(ReadRegularFile(dir.Write("empty", ""), 0, empty, problem));
}

TEST_F(RegularFileTest, RefusesWhatIsNotARegularFileWithoutWaiting) {
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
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
        EXPECT_FALSE(ReadRegularFile(c.path, 1 << 20, bytes, problem)) << c.path;
        EXPECT_EQ(problem, c.problem) << c.path;
        EXPECT_EQ(bytes, "");
    }
}

TEST_F(RegularFileTest, AFileThatGrowsPastTheLimitAfterOpeningFails) {
    const std::string path = dir.Write("growing", "abc");
    RegularFile file;
    ASSERT_TRUE(file.Open(path, 5));
    EXPECT_EQ(file.Size(), 3u);
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "defgh", 5), 5);
        ::close(fd);
    }
    char buffer[64];
    ssize_t total = 0, n;
    while ((n = file.Read(buffer, sizeof buffer)) > 0) total += n;
    EXPECT_EQ(n, -1);
    EXPECT_LE(total, 6);
    EXPECT_EQ(file.Problem(), "larger than 5 bytes");
}

TEST_F(RegularFileTest, AnUnreadableFileNamesTheReason) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const std::string path = dir.Write("secret", "x");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    std::string bytes, problem;
    EXPECT_FALSE(ReadRegularFile(path, 100, bytes, problem));
    EXPECT_EQ(problem, "Permission denied");
}

}  // namespace
}  // namespace kestrove

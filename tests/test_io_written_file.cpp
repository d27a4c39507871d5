// SPDX-License-Identifier: MIT
// Files the program writes: checked first, never through a link, never a FIFO or a device, replaced whole.
#include "io/written_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

// Every fsync of this program passes through here (the program's own definition comes before the C
// library's): the tests see which files reach the disk, and in which order.
namespace fsync_watch {
// Tests the check, the appending and the replacing of written files in a folder that holds a
// victim file, a link to it, a FIFO, a subfolder and an older file. The fsync defined here notes
// the identity of what is flushed and the text then found under a watched name, and passes the
// call on to the kernel. That state is global, so the test that uses it empties calls and sets
// watched right before its write. Other tests compare folder entries and the victim's text to find
// leftovers or writes through the link.
struct Call {
    bool folder = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string watchedText;  // what the watched file held at the call
};
// Grows with each recorded flush in this process, whichever test causes it, so a test has to clear
// it before counting.
std::vector<Call> calls;
// While this is empty no file is read and watchedText stays empty.
std::string watched;  // a file read at each call
}  // namespace fsync_watch

extern "C" int fsync(int fd) {
    struct stat info {};
    // A descriptor that fstat refuses is not recorded but still reaches the kernel below, so the
    // caller gets the real error.
    if (::fstat(fd, &info) == 0) {
        fsync_watch::Call call{S_ISDIR(info.st_mode), info.st_dev, info.st_ino, std::string()};
        if (!fsync_watch::watched.empty()) {
            // Opened by name, so it shows the file that the name leads to at this moment: the old
            // one before a rename, the new one after it.
            std::ifstream in(fsync_watch::watched);
            std::ostringstream text;
            text << in.rdbuf();
            call.watchedText = text.str();
        }
        fsync_watch::calls.push_back(call);
    }
    // Goes straight to the kernel, as a call to fsync here would come back to this function
    // without end. On failure it returns -1 with errno set, as callers expect.
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace kestrove {
namespace {

// Sorts the names because a directory iterator gives them in no set order. Names that begin with a
// dot are included, so a hidden temporary file would show up too.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class WrittenFile : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.Ok());
        victim = dir.Write("victim", "another user's file\n");
        // The link holds the full path of the victim, so a write that followed it would show in
        // the victim's text.
        ASSERT_EQ(symlink(victim.c_str(), dir.File("link").c_str()), 0);
        ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
        ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0755), 0);
        dir.Write("old", "the previous file\n");
    }
    TempDir dir;
    std::string victim;
};

// Replace and Append are expected to give the same answer for each path. A missing file passes
// when its folder exists; otherwise the problem names the folder, or the file that stands in its
// place. A slash at the end does not hide that the path is a folder.
TEST_F(WrittenFile, ThePlaceIsCheckedBeforeAnythingIsWritten) {
    const struct Case {
        std::string path;
        bool ok;
        std::string problem;
    } cases[] = {
        {dir.File("new"), true, ""},
        {dir.File("old"), true, ""},
        {dir.File("link"), false, "a symbolic link"},
        {dir.File("fifo"), false, "not a regular file (a FIFO)"},
        {dir.File("folder"), false, "not a regular file (a folder)"},
        {dir.File("folder/"), false, "not a regular file (a folder)"},
        {"/dev/null", false, "not a regular file (a character device)"},
        {dir.File("missing/new"), false, "the folder " + dir.File("missing") + ": No such file or directory"},
        {dir.File("old/new"), false, dir.File("old") + " is not a folder"},
        {"", false, "No such file or directory"},
    };
    for (const Case& c : cases)
        for (WriteKind kind : {WriteKind::Replace, WriteKind::Append}) {
            std::string problem;
            EXPECT_EQ(CheckWrittenFile(c.path, kind, problem), c.ok) << c.path;
            EXPECT_EQ(problem, c.problem) << c.path;
        }
    EXPECT_EQ(TempDir::Read(victim), "another user's file\n");
}

TEST_F(WrittenFile, AppendingNeverFollowsALinkNorWaitsForAFifo) {
    std::string problem;
    // One object serves all the attempts, so a failed Open must leave it fit for the next one.
    AppendedFile file;
    EXPECT_FALSE(file.Open(dir.File("link"), problem));
    EXPECT_EQ(problem, "a symbolic link");
    // A write-only open with O_NONBLOCK fails with ENXIO while a FIFO has no reader. The expected
    // text is therefore the system's and does not name the type.
    EXPECT_FALSE(file.Open(dir.File("fifo"), problem));  // no reader: would wait without O_NONBLOCK
    EXPECT_EQ(problem, "No such device or address");
    // /dev/null can be opened for writing without trouble, so the refusal has to come from its
    // type.
    EXPECT_FALSE(file.Open("/dev/null", problem));
    EXPECT_EQ(problem, "not a regular file (a character device)");
    EXPECT_EQ(TempDir::Read(victim), "another user's file\n");

    ASSERT_TRUE(file.Open(dir.File("old"), problem)) << problem;
    // The length is passed separately: "more\n" has 5 bytes.
    EXPECT_TRUE(file.Append("more\n", 5, problem)) << problem;
    file.Close();
    EXPECT_EQ(TempDir::Read(dir.File("old")), "the previous file\nmore\n");
}

TEST_F(WrittenFile, AFifoWithAReaderIsRefusedToo) {
    // With a reader present the write open no longer fails by itself, so the type check has to
    // refuse the FIFO. The reader opens with O_NONBLOCK as it would otherwise wait for a writer.
    const int reader = ::open(dir.File("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::string problem;
    AppendedFile file;
    EXPECT_FALSE(file.Open(dir.File("fifo"), problem));
    EXPECT_EQ(problem, "not a regular file (a FIFO)");
    ::close(reader);
}

TEST_F(WrittenFile, ReplacingWritesTheWholeFileUnderTheNameAndLeavesNothingElse) {
    std::string problem;
    ASSERT_TRUE(WriteFileReplacing(dir.File("old"), "new text\n", DEFAULT_FILE_MODE, problem)) << problem;
    EXPECT_EQ(TempDir::Read(dir.File("old")), "new text\n");
    ASSERT_TRUE(WriteFileReplacing(dir.File("made"), "made\n", 0640, problem)) << problem;
    struct stat info {};
    ASSERT_EQ(::stat(dir.File("made").c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions with the set-ID and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // "made" is the only name added to those from SetUp, so neither write left a temporary file.
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"fifo", "folder", "link", "made", "old", "victim"}));
}

// The new file reaches the disk before the rename, and the new name with its folder after it.
TEST_F(WrittenFile, ReplacingFlushesTheFileThenItsFolderAfterTheRename) {
    const std::string path = dir.File("old");
    struct stat folder {};
    ASSERT_EQ(::stat(dir.Path().c_str(), &folder), 0);
    // Drops the flushes of earlier writes, so that index 0 is the first one of this call.
    fsync_watch::calls.clear();
    fsync_watch::watched = path;
    std::string problem;
    const bool written = WriteFileReplacing(path, "the new file\n", DEFAULT_FILE_MODE, problem);
    // Cleared before the assertion, which may leave the test early; later flushes would otherwise
    // go on reading this file.
    fsync_watch::watched.clear();
    ASSERT_TRUE(written) << problem;
    struct stat file {};
    ASSERT_EQ(::stat(path.c_str(), &file), 0);
    ASSERT_EQ(fsync_watch::calls.size(), 2u);
    // The data must come first: if the rename reached the disk before it, a crash could leave the
    // name on an incomplete file.
    const fsync_watch::Call& data = fsync_watch::calls[0];
    EXPECT_FALSE(data.folder);
    // A rename keeps the inode number, so the file flushed under its temporary name can be
    // recognised under the final one.
    EXPECT_EQ(data.inode, file.st_ino) << "the file flushed is the one now under the name";
    EXPECT_EQ(data.watchedText, "the previous file\n") << "flushed before the rename";
    const fsync_watch::Call& name = fsync_watch::calls[1];
    EXPECT_TRUE(name.folder);
    // An inode number is unique only within its device, so both are compared.
    EXPECT_EQ(name.device, folder.st_dev);
    EXPECT_EQ(name.inode, folder.st_ino);
    EXPECT_EQ(name.watchedText, "the new file\n") << "the folder is flushed after the rename";
}

TEST_F(WrittenFile, ALinkOrAFifoUnderTheNameIsNeverReplaced) {
    for (const char* name : {"link", "fifo", "folder"}) {
        std::string problem;
        EXPECT_FALSE(WriteFileReplacing(dir.File(name), "planted\n", DEFAULT_FILE_MODE, problem)) << name;
        EXPECT_FALSE(problem.empty()) << name;
    }
    EXPECT_EQ(TempDir::Read(victim), "another user's file\n");
    struct stat info {};
    // lstat describes the link itself; stat would follow it and report the victim, even with the
    // link intact.
    ASSERT_EQ(::lstat(dir.File("link").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"fifo", "folder", "link", "old", "victim"}));
}

// A write that fails half-way (here a file size limit, as a full disk would) leaves the previous file
// whole under the name, and no temporary file beside it.
TEST_F(WrittenFile, AFailedWriteLeavesThePreviousFileWhole) {
    const std::string path = dir.File("old");
    // The size limit is set in a child because it holds for a whole process, and a lowered hard
    // limit cannot in general be raised again; the later tests would suffer from it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends the process. When it is ignored, the write fails with EFBIG
        // instead, and the code under test can clean up.
        std::signal(SIGXFSZ, SIG_IGN);
        // 4096 bytes against the 100000 to be written: the limit strikes after part of the text
        // may already be in the file.
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string problem;
        const bool written = WriteFileReplacing(path, std::string(100000, 'x'), DEFAULT_FILE_MODE, problem);
        // 0 means that the write failed with the expected text, 1 that it succeeded, 2 that it
        // failed for another reason. _exit skips the destructors, so the child does not clean up
        // the folder that the parent still checks.
        _exit(written ? 1 : problem == "File too large" ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status has a meaning only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(TempDir::Read(path), "the previous file\n");
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"fifo", "folder", "link", "old", "victim"}));
}

}  // namespace
}  // namespace kestrove

// SPDX-License-Identifier: MIT
// The written files and file identities on Windows: a folder or a device under the name is refused, a link
// is never followed, a replace is whole or not at all, appends land whole at the end, and all of it under a
// folder whose name is not ASCII.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "io/file_identity.h"
#include "io/written_file.h"
#include "tests/support/temp_dir.h"

namespace kestrove {
namespace {

namespace fs = std::filesystem;

// The tests keep paths as UTF-8. A path built directly from such a string would be read in the
// system's code page on Windows and the folder's name would come out wrong, so each helper here
// goes through u8path().
std::wstring Wide(const std::string& path) { return fs::u8path(path).wstring(); }

// Binary mode keeps line ends as they are stored, so the comparisons see the exact bytes. A file
// that cannot be opened reads as an empty string.
std::string ReadUtf8Path(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary, so the file is written out and closed by the end of the statement and
// no handle is left to disturb the test. An existing file is overwritten.
void WriteUtf8Path(const std::string& path, const std::string& bytes) {
    std::ofstream(fs::u8path(path), std::ios::binary) << bytes;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::u8path(folder)))
        names.push_back(entry.path().filename().u8string());
    // A directory is listed in no fixed order; sorting lets the tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Each test works in a folder whose name is not ASCII, named with backslashes as Windows programs name them.
class WindowsFiles : public testing::Test {
protected:
    // Every test starts with exactly two entries in the folder, old.log with known text and the
    // empty folder sub, which the listings in the replace tests rely on.
    void SetUp() override {
        ASSERT_TRUE(dir.Ok());
        folder = dir.Path() + "\\Журнал 日志 ü";
        ASSERT_TRUE(fs::create_directory(fs::u8path(folder)));
        old = folder + "\\old.log";
        WriteUtf8Path(old, "the previous file\n");
        ASSERT_TRUE(fs::create_directory(fs::u8path(folder + "\\sub")));
    }
    TempDir dir;
    std::string folder, old;
};

TEST_F(WindowsFiles, ThePlaceIsCheckedBeforeAnythingIsWritten) {
    const struct Case {
        std::string path;
        bool ok;
        std::string problem;
    } cases[] = {
        {folder + "\\new.log", true, ""},
        {old, true, ""},
        {folder + "\\sub", false, "not a regular file (a folder)"},
        {folder + "\\sub\\", false, "not a regular file (a folder)"},
        {"NUL", false, "not a regular file (a character device)"},
        {folder + "\\missing\\new.log", false, "the folder " + folder + "\\missing: No such file or directory"},
        {old + "\\new.log", false, old + " is not a folder"},
    };
    // The kind of writing must make no difference: each path gives the same answer and the same
    // words for replacing and for appending.
    for (const Case& c : cases)
        for (WriteKind kind : {WriteKind::Replace, WriteKind::Append}) {
            // New for each call, so a path that is accepted must also leave the text empty.
            std::string problem;
            EXPECT_EQ(CheckWrittenFile(c.path, kind, problem), c.ok) << c.path;
            EXPECT_EQ(problem, c.problem) << c.path;
        }
}

// Two writers have the same file open and take turns. If each kept a position of its own, the
// first would stand at byte 22 after "one", that is 18 bytes of old text and 4 of its own, and
// "three" would overwrite "two". The expected text shows that each append goes to the end as it is
// at that moment.
TEST_F(WindowsFiles, AppendsLandWholeAtTheEndFromEveryWriter) {
    std::string problem;
    AppendedFile first, second;
    ASSERT_TRUE(first.Open(old, problem)) << problem;
    ASSERT_TRUE(second.Open(old, problem)) << problem;
    EXPECT_TRUE(first.Append("one\n", 4, problem)) << problem;
    EXPECT_TRUE(second.Append("two\n", 4, problem)) << problem;
    EXPECT_TRUE(first.Append("three\n", 6, problem)) << problem;
    first.Close();
    second.Close();
    EXPECT_EQ(ReadUtf8Path(old), "the previous file\none\ntwo\nthree\n");

    // Opening a name that does not exist yet creates the file.
    AppendedFile made;
    ASSERT_TRUE(made.Open(folder + "\\made.log", problem)) << problem;
    EXPECT_TRUE(made.Append("first\n", 6, problem));
    made.Close();
    EXPECT_EQ(ReadUtf8Path(folder + "\\made.log"), "first\n");

    // The same object is used again after Close(), and a refused open gives its reason in problem.
    EXPECT_FALSE(made.Open(folder + "\\sub", problem));
    EXPECT_EQ(problem, "not a regular file (a folder)");
    EXPECT_FALSE(made.Open("NUL", problem));
    EXPECT_EQ(problem, "not a regular file (a character device)");
}

TEST_F(WindowsFiles, ReplacingWritesTheWholeFileUnderTheNameAndLeavesNothingElse) {
    std::string problem;
    ASSERT_TRUE(WriteFileReplacing(old, "new text\n", DEFAULT_FILE_MODE, problem)) << problem;
    EXPECT_EQ(ReadUtf8Path(old), "new text\n");
    ASSERT_TRUE(WriteFileReplacing(folder + "\\made.json", "made\n", DEFAULT_FILE_MODE, problem)) << problem;
    EXPECT_EQ(ReadUtf8Path(folder + "\\made.json"), "made\n");
    // A folder under the name is refused rather than replaced; the listing below still shows it.
    EXPECT_FALSE(WriteFileReplacing(folder + "\\sub", "planted\n", DEFAULT_FILE_MODE, problem));
    EXPECT_EQ(problem, "not a regular file (a folder)");
    // The complete listing proves that no temporary file stays behind, neither after the two
    // replaces nor after the refused one.
    EXPECT_EQ(Entries(folder), (std::vector<std::string>{"made.json", "old.log", "sub"}));
}

// The rename is refused while another program holds the file without sharing its deletion: the previous
// file stays whole under the name, and the new one is not left beside it.
TEST_F(WindowsFiles, AFailedReplaceLeavesThePreviousFileWhole) {
    // Reading and writing are shared, so only the missing FILE_SHARE_DELETE stands in the way of
    // the replace.
    const HANDLE holder = CreateFileW(Wide(old).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    std::string problem;
    EXPECT_FALSE(WriteFileReplacing(old, std::string(100000, 'x'), DEFAULT_FILE_MODE, problem));
    EXPECT_FALSE(problem.empty());
    // Closed before the checks, so they look at the folder once nobody holds the file any more.
    CloseHandle(holder);
    EXPECT_EQ(ReadUtf8Path(old), "the previous file\n");
    EXPECT_EQ(Entries(folder), (std::vector<std::string>{"old.log", "sub"}));
}

// Skipped where no symbolic link can be made: Wine 8's CreateSymbolicLinkW answers success and makes nothing.
TEST_F(WindowsFiles, ALinkUnderTheNameIsNeverFollowed) {
    const std::string victim = folder + "\\victim.txt", link = folder + "\\link.log";
    WriteUtf8Path(victim, "another program's file\n");
    const bool made =
        CreateSymbolicLinkW(Wide(link).c_str(), Wide(victim).c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    // This reads the attributes of the link itself, not of its target, so the reparse flag shows
    // whether a link was really made, whatever the call above answered.
    const DWORD attributes = GetFileAttributesW(Wide(link).c_str());
    if (!made || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "no symbolic link could be made";
    std::string problem;
    EXPECT_FALSE(CheckWrittenFile(link, WriteKind::Append, problem));
    EXPECT_EQ(problem, "a symbolic link");
    AppendedFile file;
    EXPECT_FALSE(file.Open(link, problem));
    EXPECT_EQ(problem, "a symbolic link");
    EXPECT_FALSE(WriteFileReplacing(link, "planted\n", DEFAULT_FILE_MODE, problem));
    EXPECT_EQ(problem, "a symbolic link");
    // None of the three refused calls may have reached the target through the link.
    EXPECT_EQ(ReadUtf8Path(victim), "another program's file\n");
    // The two comparisons differ on purpose: SameExistingFile() goes through the link to the file
    // behind it, while SamePlace() compares the names as places to write to.
    EXPECT_TRUE(SameExistingFile(link, victim)) << "followed when asked";
    EXPECT_FALSE(SamePlace(link, victim)) << "the link is a place of its own";
}

TEST_F(WindowsFiles, OneFileByItsIdentityWhateverItsName) {
    const std::string other = folder + "\\other.log";
    WriteUtf8Path(other, "the previous file\n");
    EXPECT_TRUE(SameExistingFile(old, old));
    // Forward slashes and a detour through sub still lead to the same file.
    EXPECT_TRUE(SameExistingFile(old, folder + "/sub/../old.log"));
    EXPECT_FALSE(SameExistingFile(old, other)) << "same bytes, another file";
    // A file that does not exist is the same as no other, so the answer is false and not an error.
    EXPECT_FALSE(SameExistingFile(old, folder + "\\missing.log"));
    EXPECT_TRUE(SamePlace(folder + "\\new.log", folder + "/new.log")) << "neither exists: the same name in one folder";
    EXPECT_EQ(FolderOf(old), folder);
    EXPECT_EQ(BaseNameOf(old), "old.log");
    // The root keeps its backslash, because "C:" alone means the current folder of that drive.
    EXPECT_EQ(FolderOf("C:\\fw.hex"), "C:\\");
}

}  // namespace
}  // namespace kestrove

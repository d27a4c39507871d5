// SPDX-License-Identifier: MIT
// The operating-system layer, the same cases on every system: files by kind and by a name in any script,
// the test open of a file another handle holds, waitable events, the program's folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "io/regular_file.h"
#include "os/file_in_use.h"
#include "os/program_folder.h"
#include "os/read_only_file.h"
#include "os/waitable_event.h"
#include "tests/support/temp_dir.h"

namespace kestrove {
namespace {

namespace fs = std::filesystem;

// Writes bytes to a UTF-8 path (fopen would take the narrow name in the system's code page on Windows).
bool WriteUtf8Path(const std::string& path, const std::string& bytes) {
    std::ofstream out(fs::u8path(path), std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

TEST(OsReadOnlyFile, TellsAFolderFromARegularFile) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string file = dir.Write("fw.hex", ":00000001FF\n");
    struct Case {
        std::string path;
        FileKind kind;
        uint64_t size;
    } cases[] = {{file, FileKind::Regular, 12}, {dir.Path(), FileKind::Folder, 0}};
    for (const Case& c : cases) {
        ReadOnlyFile opened;
        std::string problem;
        ASSERT_TRUE(opened.Open(c.path, problem)) << c.path << ": " << problem;
        FileKind kind = FileKind::Other;
        uint64_t size = 99;
        ASSERT_TRUE(opened.Describe(kind, size, problem)) << problem;
        EXPECT_EQ(kind, c.kind) << c.path;
        EXPECT_EQ(size, c.size) << c.path;
    }
    std::string bytes, problem;
    EXPECT_FALSE(ReadRegularFile(dir.Path(), 100, bytes, problem));
    EXPECT_EQ(problem, "not a regular file (a folder)");
    EXPECT_FALSE(ReadRegularFile(dir.File("missing.hex"), 100, bytes, problem));
    EXPECT_EQ(problem, "No such file or directory");
}

TEST(OsReadOnlyFile, ReadsAFileWhosePathIsNotAscii) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string folder = dir.File("Прошивка 固件 ü");
    ASSERT_TRUE(fs::create_directory(fs::u8path(folder)));
    const std::string path = folder + "/новая.hex";
    ASSERT_TRUE(WriteUtf8Path(path, ":00000001FF\n"));
    std::string bytes, problem;
    ASSERT_TRUE(ReadRegularFile(path, 100, bytes, problem)) << problem;
    EXPECT_EQ(bytes, ":00000001FF\n");
    EXPECT_TRUE(OpensAsRegularFileNotInUse(path));
    EXPECT_FALSE(ReadRegularFile(folder + "/старая.hex", 100, bytes, problem));
    EXPECT_EQ(problem, "No such file or directory");
}

TEST(OsFileInUse, AFileHeldOpenForWritingCannotBeOpenedUntilItIsClosed) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string file = dir.Write("fw.hex", ":00000001FF\n");
    EXPECT_TRUE(OpensAsRegularFileNotInUse(file));
    {
        std::ofstream writer(fs::u8path(file), std::ios::app);
        ASSERT_TRUE(writer.is_open());
        EXPECT_FALSE(OpensAsRegularFileNotInUse(file));
    }
    EXPECT_TRUE(OpensAsRegularFileNotInUse(file));
    // Why not, in the same words on every system.
    std::string problem;
    EXPECT_FALSE(OpensAsRegularFileNotInUse(dir.Path(), &problem));
    EXPECT_EQ(problem, "not a regular file");
    EXPECT_FALSE(OpensAsRegularFileNotInUse(dir.File("missing.hex"), &problem));
    EXPECT_EQ(problem, "No such file or directory");
}

TEST(OsWaitableEvent, IsSetUntilResetHoweverOftenItWasSet) {
    WaitableEvent event;
    ASSERT_TRUE(event.Valid());
    const int waitable = event.Waitable();
    ASSERT_NE(waitable, -1);
    EXPECT_FALSE(WaitForWaitable(waitable, 0));
    event.Set();
    EXPECT_TRUE(WaitForWaitable(waitable, 0));
    EXPECT_TRUE(WaitForWaitable(waitable, 0)) << "a wait does not reset it";
    event.Set();
    event.Reset();
    EXPECT_FALSE(WaitForWaitable(waitable, 0));
    EXPECT_FALSE(WaitForWaitable(-1, 0));
}

TEST(OsProgramFolder, IsTheFolderOfThisTestProgram) {
    const std::string folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(IsPathSeparator(folder.back())) << folder;
    std::string generic = folder;
    for (char& c : generic)
        if (IsPathSeparator(c)) c = '/';
    EXPECT_NE(generic.find("/tests/"), std::string::npos) << folder;
    std::error_code error;
    EXPECT_TRUE(fs::exists(fs::u8path(folder + "test_os_layer"), error) ||
                fs::exists(fs::u8path(folder + "test_os_layer.exe"), error))
        << folder;
}

}  // namespace
}  // namespace kestrove

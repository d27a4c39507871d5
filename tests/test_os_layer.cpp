// SPDX-License-Identifier: MIT
// The operating-system layer, the same cases on every system: files by kind and by a name in any script,
// the test open of a file another handle holds, waitable events, the program's folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "io/regular_file.h"
#include "io/sha256.h"
#include "os/file_in_use.h"
#include "os/program_folder.h"
#include "os/read_only_file.h"
#include "os/sha256.h"
#include "os/terminal.h"
#include "os/waitable_event.h"
#include "tests/support/temp_dir.h"

namespace kestrove {
namespace {

namespace fs = std::filesystem;

// Writes bytes to a UTF-8 path (fopen would take the narrow name in the system's code page on Windows).
bool WriteUtf8Path(const std::string& path, const std::string& bytes) {
    std::ofstream out(fs::u8path(path), std::ios::binary);
    out << bytes;
    // A path that cannot be opened leaves the stream in a failed state and the insertion then does
    // nothing, so this one test covers both the open and the write into the stream.
    return static_cast<bool>(out);
}

TEST(OsReadOnlyFile, TellsAFolderFromARegularFile) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    // The text is 11 characters and a line feed, 12 bytes in all, the size expected below. The
    // case therefore also needs the helper to write the line feed as one byte on Windows.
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
        // Neither start value is an expected one (Other and 99 against Regular/12 and Folder/0),
        // so the comparisons pass only if Describe fills both outputs.
        FileKind kind = FileKind::Other;
        uint64_t size = 99;
        ASSERT_TRUE(opened.Describe(kind, size, problem)) << problem;
        EXPECT_EQ(kind, c.kind) << c.path;
        EXPECT_EQ(size, c.size) << c.path;
    }
    std::string bytes, problem;
    // Opening a folder succeeds above, so refusing it is the job of the reading function, which
    // must look at the kind. The limit of 100 bytes is well above the file's 12 and plays no part
    // here.
    EXPECT_FALSE(ReadRegularFile(dir.Path(), 100, bytes, problem));
    EXPECT_EQ(problem, "not a regular file (a folder)");
    EXPECT_FALSE(ReadRegularFile(dir.File("missing.hex"), 100, bytes, problem));
    EXPECT_EQ(problem, "No such file or directory");
}

TEST(OsReadOnlyFile, ReadsAFileWhosePathIsNotAscii) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    // Folder and file name mix Cyrillic, Chinese and an accented Latin letter, so a UTF-8 path
    // taken for narrow text in a system code page would miss the file.
    const std::string folder = dir.File("Прошивка 固件 ü");
    ASSERT_TRUE(fs::create_directory(fs::u8path(folder)));
    const std::string path = folder + "/новая.hex";
    ASSERT_TRUE(WriteUtf8Path(path, ":00000001FF\n"));
    std::string bytes, problem;
    ASSERT_TRUE(ReadRegularFile(path, 100, bytes, problem)) << problem;
    EXPECT_EQ(bytes, ":00000001FF\n");
    EXPECT_TRUE(OpensAsRegularFileNotInUse(path));
    std::string digest;
    ASSERT_TRUE(FileSha256(path, 100, digest, problem)) << problem;
    // The digest of the same 12 bytes that were read above. Opening, reading, the in-use test and
    // hashing each take the path on their own, so each is tried with it.
    EXPECT_EQ(digest, "9e2df0a1190a1205c098889c455e5b76c4df18b5ccac2b7605da1575f05b64c5");
    EXPECT_FALSE(ReadRegularFile(folder + "/старая.hex", 100, bytes, problem));
    EXPECT_EQ(problem, "No such file or directory");
}

TEST(OsFileInUse, AFileHeldOpenForWritingCannotBeOpenedUntilItIsClosed) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string file = dir.Write("fw.hex", ":00000001FF\n");
    EXPECT_TRUE(OpensAsRegularFileNotInUse(file));
    {
        // Append mode leaves the 12 bytes in place, where a plain output stream would empty the
        // file. The inner scope matters: its end closes the writer, which the next test of the
        // file relies on.
        std::ofstream writer(fs::u8path(file), std::ios::app);
        ASSERT_TRUE(writer.is_open());
        std::string why;
        EXPECT_FALSE(OpensAsRegularFileNotInUse(file, &why));
        EXPECT_EQ(why, "another program writes it: close that program, or wait until its copy ends");
    }
    // The same call on the same path gives true, false, true, so the refusal follows the open
    // handle and leaves nothing behind once the writer is closed.
    EXPECT_TRUE(OpensAsRegularFileNotInUse(file));
    {
        // Readers are no writers: runs on several devices test the same file at once.
        std::ifstream reader(fs::u8path(file));
        ASSERT_TRUE(reader.is_open());
        EXPECT_TRUE(OpensAsRegularFileNotInUse(file));
    }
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
    // A limit of 0 makes the wait a mere look at the state: it returns at once, false while the
    // event is not set.
    EXPECT_FALSE(WaitForWaitable(waitable, 0));
    event.Set();
    EXPECT_TRUE(WaitForWaitable(waitable, 0));
    EXPECT_TRUE(WaitForWaitable(waitable, 0)) << "a wait does not reset it";
    // The event has now been set twice with no reset between. One Reset must clear it, since it
    // holds a state and not a count of Set calls.
    event.Set();
    event.Reset();
    EXPECT_FALSE(WaitForWaitable(waitable, 0));
    // -1 is the value that stands for no waitable, and waiting on it reports false as if nothing
    // was set.
    EXPECT_FALSE(WaitForWaitable(-1, 0));
}

TEST(OsProgramFolder, IsTheFolderOfThisTestProgram) {
    const std::string folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(IsPathSeparator(folder.back())) << folder;
    std::string generic = folder;
    // Both kinds of separator become '/', so that one search text serves for Windows paths too.
    for (char& c : generic)
        if (IsPathSeparator(c)) c = '/';
    // This ties the test to where it runs: the program must lie in or below a folder named tests,
    // as the build places it.
    EXPECT_NE(generic.find("/tests/"), std::string::npos) << folder;
    std::error_code error;
    // The folder ends in a separator, so the file name is appended directly. The program has the
    // .exe ending on Windows only, hence two names, and the overloads with an error code report a
    // failure as false instead of throwing.
    EXPECT_TRUE(fs::exists(fs::u8path(folder + "test_os_layer"), error) ||
                fs::exists(fs::u8path(folder + "test_os_layer.exe"), error))
        << folder;
}

// Taking the array by reference keeps its length in the type: the loop covers exactly
// SHA256_BYTES, and an array of another size does not compile. The high half of a byte comes
// first, so 0xBA gives "ba".
std::string Hex(const uint8_t (&digest)[SHA256_BYTES]) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) text += {digits[byte >> 4], digits[byte & 0x0F]};
    return text;
}

TEST(OsSha256, KnownDigestsWhateverTheParts) {
    const std::string million(1000000, 'a');
    const struct Case {
        std::string bytes;
        // Must not be 0, or the loop below would not advance. 4093 is no multiple of SHA-256's
        // 64-byte block, so the parts straddle block borders: 244 full parts make 998,692 bytes
        // and a last one of 1,308 completes the million.
        size_t part;  // added in parts of this many bytes
        std::string digest;
    } cases[] = {
        {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", 3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {million, million.size(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {million, 4093, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        Sha256 hash;
        // The last part is cut to what is left. For the empty text the loop does not run at all,
        // so Finish must give the right digest without a single Add.
        for (size_t at = 0; at < c.bytes.size(); at += c.part)
            hash.Add(c.bytes.data() + at, std::min(c.part, c.bytes.size() - at));
        uint8_t digest[SHA256_BYTES];
        ASSERT_TRUE(hash.Finish(digest));
        EXPECT_EQ(Hex(digest), c.digest) << c.bytes.size() << " bytes in parts of " << c.part;
    }
}

TEST(OsTerminal, AFileIsNoTerminal) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    std::FILE* file = std::fopen(dir.File("out.txt").c_str(), "w");
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(IsTerminal(file));
    // A stream that is no terminal has the size 0 by 0, so callers must expect zero columns before
    // they divide by or subtract from the width.
    EXPECT_EQ(SizeOfTerminal(file).columns, 0u);
    EXPECT_EQ(SizeOfTerminal(file).rows, 0u);
    EXPECT_FALSE(EnableRedrawing(file));
    // Closed before the temporary folder goes out of scope, because Windows does not delete a file
    // that is still open this way.
    std::fclose(file);
}

}  // namespace
}  // namespace kestrove

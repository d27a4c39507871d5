// SPDX-License-Identifier: MIT
// kestrove-cli inspect run as a process: its lines and exit status.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "image/firmware_image.h"
#include "io/sha256.h"
#include "tests/support/hex_records.h"
#include "tests/support/temp_dir.h"

namespace kestrove {
namespace {

// Runs the built command as a separate process and compares its standard output and exit status
// with exact expectations. Tests write their input into the fixture's temporary folder, with
// Firmware or the record helpers, hand the path to Inspect and check the Outcome it returns.
// Expected digests are computed from the file's own bytes, so changing a sample needs no new
// constant. The statuses pinned here are 0 for a loadable file, 1 for one that does not load, 2
// for wrong usage and 3 for an image that cannot be written.
const std::string CLI = KESTROVE_BINARY_DIR "/cli/kestrove-cli";

struct Outcome {
    // Stays -1 when the pipe cannot be opened or the process did not exit normally; no test
    // expects that value.
    int status = -1;
    std::string out;
};

// Under a time limit, so that a command that hangs fails the test instead of stopping it.
Outcome Inspect(const std::string& arguments) {
    Outcome result;
    // A shell splits this string, so one argument string can carry a path and options, but paths
    // must hold no spaces or shell characters. When the 20 seconds run out, timeout itself exits
    // with 124, which matches no expected status. Error output is dropped and never reaches the
    // comparisons.
    std::FILE* pipe = popen(("timeout 20 " + CLI + " inspect " + arguments + " 2>/dev/null").c_str(), "r");
    if (!pipe) return result;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.out.append(chunk, n);
    // Comes after the read loop has seen the end of output: a child blocked on a full pipe would
    // never exit, and pclose waits for it.
    const int raw = pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

// Gives an empty string for a file that cannot be opened, the same as for an empty one. Call it on
// regular files only: opening a FIFO without a writer blocks, and /dev/zero has no end.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The last line inspect prints for a file it could read.
std::string DigestLine(const std::string& text) { return "SHA-256: " + Sha256Hex(text.data(), text.size()) + "\n"; }

// Builds a small Intel HEX file whose report is known. The first record puts ds at addresses 3 to
// 6 and vs at 7 to 10, low byte first, so 0x3C0 becomes C0 03 00 00. The bytes 0x12 0x34 between
// the runs 1 to 5 and 5 to 1 are what the report shows as file ID 0x1234. The last data record
// ends at 0x7FF0 + 15 = 0x7FFF, the reported size.
std::string Firmware(uint32_t ds, uint32_t vs) {
    const std::vector<uint8_t> head = {0x02,
                                       0x08,
                                       0x00,
                                       uint8_t(ds),
                                       uint8_t(ds >> 8),
                                       uint8_t(ds >> 16),
                                       uint8_t(ds >> 24),
                                       uint8_t(vs),
                                       uint8_t(vs >> 8),
                                       uint8_t(vs >> 16),
                                       uint8_t(vs >> 24)};
    return DataRecord(0x0000, head) + "\r\n" + DataRecord(0x0100, {1, 2, 3, 4, 5, 0x12, 0x34, 5, 4, 3, 2, 1}) + "\r\n" +
           DataRecord(0x7FF0, std::vector<uint8_t>(16, 0x77)) + "\r\n:00000001FF\r\n";
}

class CliInspectTest : public ::testing::Test {
protected:
    // A failed assertion here skips the test body, so a missing program gives one clear message
    // instead of a mismatch in every case.
    void SetUp() override {
        ASSERT_TRUE(dir.Ok());
        struct stat info;
        ASSERT_EQ(stat(CLI.c_str(), &info), 0) << CLI << " is not built";
    }
    TempDir dir;
};

TEST_F(CliInspectTest, PrintsWhatTheUpgradeWouldFindAndExitsZeroOnlyForLoadableFiles) {
    const std::string loaded = "Load result: 0\nBin file size need: 0x7FFF\nFile ID: 0x1234\n";
    const std::string cut = Firmware(0x3C0, 0x1C0).substr(0, Firmware(0x3C0, 0x1C0).rfind(':'));
    // The exit status follows the load result, not the NVM type: 0x3000 with 0x1000 has an unknown
    // type and still exits 0, while 0x1000 with 0x1C0 shows type 0 and exits 1. In the checksum
    // case the last argument of DataRecord puts the checksum off by one: 02 + 02 + 08 = 0x0C needs
    // 0xF4, and the file holds 0xF5.
    struct Case {
        const char* name;
        std::string path;
        int status;
        std::string out;
    } cases[] = {
        {"RAM layout", dir.Write("a.hex", Firmware(0x3C0, 0x1C0)), 0,
         loaded + "DS location: 0x3C0\nVS location: 0x1C0\nNVM type: 0\nFill byte: 0x00\n" +
             DigestLine(Firmware(0x3C0, 0x1C0))},
        {"flash layout", dir.Write("b.hex", Firmware(0x2000, 0x2000)), 0,
         loaded + "DS location: 0x2000\nVS location: 0x2000\nNVM type: 1\nFill byte: 0xFF\n" +
             DigestLine(Firmware(0x2000, 0x2000))},
        {"unknown memory type", dir.Write("c.hex", Firmware(0x3000, 0x1000)), 0,
         loaded + "DS location: 0x3000\nVS location: 0x1000\nNVM type: unknown\nFill byte: 0xFF\n" +
             DigestLine(Firmware(0x3000, 0x1000))},
        {"unknown DS location", dir.Write("d.hex", Firmware(0x1000, 0x1C0)), 1,
         "Load result: 1\nError:Unknown NVM type of hex file\xEF\xBC\x81\nBin file size need: 0x7FFF\n"
         "File ID: 0x1234\nDS location: 0x1000\nVS location: 0x1C0\nNVM type: 0\nFill byte: 0x00\n" +
             DigestLine(Firmware(0x1000, 0x1C0))},
        {"no section record", dir.Write("e.hex", EndOfFileRecord() + "\n"), 1,
         "Load result: 3\nError: Get section information failed!\nBin file size need: 0x0000\nFile ID: 0x0\n"
         "Fill byte: 0x00\n" +
             DigestLine(EndOfFileRecord() + "\n")},
        {"cut short", dir.Write("g.hex", cut), 1,
         "Load result: 2\nError\xEF\xBC\x81Reading hex file failed!\n" + dir.File("g.hex") +
             ": line 3: no end-of-file record: the file is cut short\n" + DigestLine(cut)},
        {"checksum failure", dir.Write("f.hex", DataRecord(0, {0x02, 0x08}, 1)), 1,
         "Load result: 2\nError\xEF\xBC\x81Reading hex file failed!\n" + dir.File("f.hex") +
             ": line 1: checksum is 0xF5, the record needs 0xF4\n" + DigestLine(DataRecord(0, {0x02, 0x08}, 1))},
        {"missing file", dir.File("missing.hex"), 1,
         "Load result: 2\nError\xEF\xBC\x81Reading hex file failed!\n" + dir.File("missing.hex") +
             ": cannot read: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = Inspect(c.path);
        EXPECT_EQ(outcome.status, c.status) << c.name;
        EXPECT_EQ(outcome.out, c.out) << c.name;
    }
}

TEST_F(CliInspectTest, WritesTheImageTheUpgradeWouldUse) {
    for (uint32_t ds : {0x3C0u, 0x2000u}) {
        const std::string hex = dir.Write("fw.hex", Firmware(ds, 0x1C0));
        // Both rounds use the same names, so the second also checks that an existing image is
        // replaced.
        const std::string bin = dir.File("fw.bin");
        const Outcome outcome = Inspect(hex + " --image " + bin);
        EXPECT_EQ(outcome.status, 0);
        // The size is that of the whole 64 KiB image, although the records end at 0x7FFF.
        EXPECT_NE(outcome.out.find("Image written: " + bin + " (65536 bytes)\n"), std::string::npos) << outcome.out;

        std::unique_ptr<FirmwareImage> image;
        uint32_t end = 0;
        // Loads the same file in this process as the reference. It must be an ASSERT, since the
        // next line dereferences image.
        ASSERT_EQ(LoadFirmwareImage(hex, image, end), IMAGE_LOADED);
        EXPECT_EQ(TempDir::Read(bin), std::string(image->bytes.begin(), image->bytes.end())) << ds;
    }
}

TEST_F(CliInspectTest, ReportsFilesItCannotWriteOrLoad) {
    const std::string good = dir.Write("good.hex", Firmware(0x3C0, 0x1C0));
    // The file loads but the target's folder does not exist, which separates status 3 from the
    // load failure's 1.
    EXPECT_EQ(Inspect(good + " --image " + dir.File("no/such/folder.bin")).status, 3);

    const std::string bad = dir.Write("bad.hex", DataRecord(0, {0x02}, 1));
    EXPECT_EQ(Inspect(bad + " --image " + dir.File("bad.bin")).status, 1);
    struct stat info;
    EXPECT_NE(stat(dir.File("bad.bin").c_str(), &info), 0) << "no image of a file that failed to read";
}

TEST_F(CliInspectTest, FilesThatAreNoFirmwareEndAtOnceNamingPathAndReason) {
    const std::string fifo = dir.File("fifo.hex");
    // Nobody writes to this FIFO, so a plain open for reading would hang until the time limit.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = dir.File("zero.hex");
    // The link's target decides: the report must call it a character device, yet name the link's
    // own path.
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    const std::string huge = dir.Write("huge.hex", "");
    // One byte over the limit, the smallest size that must be refused.
    ASSERT_EQ(truncate(huge.c_str(), int64_t(HEX_FILE_MAX_BYTES) + 1), 0);  // sparse: no disk used
    const std::string good = DataRecord(0x0000, {0x02, 0x08, 0x00}) + "\r\n";
    struct Case {
        std::string path;
        std::string detail;
    } cases[] = {
        {fifo, "cannot read: not a regular file (a FIFO)"},
        {"/dev/zero", "cannot read: not a regular file (a character device)"},
        {zero, "cannot read: not a regular file (a character device)"},
        {dir.Path(), "cannot read: not a regular file (a folder)"},
        {huge, "cannot read: larger than 33554432 bytes"},
        {dir.Write("digit.hex", good + ":0400000001020G04F2\r\n"), "line 2: 'G' at column 15 is not a hex digit"},
        {dir.Write("control.hex", good + good +
                                      ":04000000010203\x1B"
                                      "4F2\n"),
         "line 3: byte 0x1B at column 16 is not a hex digit"},
        {dir.Write("short.hex", good + ":0400000001020304\n" + EndOfFileRecord()),
         "line 2: record too short: 8 hex digits after the type, 10 needed"},
        {dir.Write("segment.hex", ":020000021000\n" + EndOfFileRecord()),
         "line 1: record too short: 4 hex digits after the type, 6 needed"},
        {dir.Write("cut.hex", good + ":0400000001020304\n"),
         "line 2: record too short: 8 hex digits after the type, 10 needed: the file is cut short"},
        {dir.Write("joined.hex", good + EndOfFileRecord() + "\n" + good),
         "line 3: the last record is not an end-of-file record: the file is cut short"},
        {dir.Write("hole.hex", good + std::string(":04000") + std::string(64, '\0') + "\n" + good + EndOfFileRecord()),
         "line 2: NUL byte at column 7: the file is damaged"},
        {dir.Write("page.hex", "<html><body>Not Found</body></html>\n"), "not an Intel HEX file: no record lines"},
        {dir.Write("empty.hex", ""), "not an Intel HEX file: no record lines"},
        {dir.Write("linear.hex", "\n\n:020000040001F8\n"), "line 3: checksum is 0xF8, the record needs 0xF9"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = Inspect(c.path);
        EXPECT_EQ(outcome.status, 1) << c.path;
        // A file read to its end but not loadable still has its digest.
        const bool read = c.detail.compare(0, 5, "line ") == 0 || c.detail.compare(0, 4, "not ") == 0;
        // ReadAll runs only when read is true, which keeps the test itself from opening the FIFO
        // or the endless device.
        EXPECT_EQ(outcome.out, "Load result: 2\nError\xEF\xBC\x81Reading hex file failed!\n" + c.path + ": " +
                                   c.detail + "\n" + (read ? DigestLine(ReadAll(c.path)) : std::string()))
            << c.path;
    }
}

TEST_F(CliInspectTest, RefusesWrongUsage) {
    const std::string good = dir.Write("good.hex", Firmware(0x3C0, 0x1C0));
    // In turn: no path, two paths, an option without its value, an unknown option. The file itself
    // is loadable, so only the usage can cause the refusal.
    for (const std::string& arguments : {std::string(), good + " " + good, good + " --image", good + " --verbose"}) {
        const Outcome outcome = Inspect(arguments);
        EXPECT_EQ(outcome.status, 2) << arguments;
        EXPECT_EQ(outcome.out, "") << arguments;
    }
}

}  // namespace
}  // namespace kestrove

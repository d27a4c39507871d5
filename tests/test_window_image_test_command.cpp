// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handlers/image_test_command.h"
#include "image/firmware_image.h"
#include "tests/support/hex_records.h"
#include "tests/support/log_window.h"
#include "tests/support/temp_dir.h"

namespace kestrove {
namespace {

// Builds the text of a small hex file for the rows below. The value ds goes into the first record
// low byte first, at offsets 3 and 4: 0x3C0 is stored as C0 03.
std::string Firmware(uint32_t ds, bool marker) {
    std::string text =
        DataRecord(0x0000, {0x02, 0x08, 0x00, uint8_t(ds), uint8_t(ds >> 8), 0x00, 0x00, 0xC0, 0x01, 0x00, 0x00}) +
        "\n";
    // The identity 0x12 0x34 stands between the runs 1 to 5 and 5 to 1 and is logged as 0x1234;
    // without this record the log shows 0x0.
    if (marker) text += DataRecord(0x0100, {1, 2, 3, 4, 5, 0x12, 0x34, 5, 4, 3, 2, 1}) + "\n";
    // Sixteen bytes from 0x7FF0 end at 0x7FFF, the size the test expects to be logged.
    return text + DataRecord(0x7FF0, std::vector<uint8_t>(16, 0x77)) + "\n:00000001FF\n";
}

TEST(RunImageTest, LogsSizeAndIdentityOrOneFailureLine) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    // The row "cut short" drops everything from the last colon, so only the end record is missing
    // and the data is whole.
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::string> texts;
    } cases[] = {
        {"loads with result 0",
         dir.Write("a.hex", Firmware(0x3C0, true)),
         {"Bin file size need: 0x7FFF", "File ID: 0x1234"}},
        {"flash layout", dir.Write("b.hex", Firmware(0x2000, true)), {"Bin file size need: 0x7FFF", "File ID: 0x1234"}},
        {"no marker", dir.Write("c.hex", Firmware(0x3C0, false)), {"Bin file size need: 0x7FFF", "File ID: 0x0"}},
        {"missing file", dir.File("missing.hex"), {"Open *.hex file failed!"}},
        {"empty path", "", {"Open *.hex file failed!"}},
        {"unknown DS location", dir.Write("d.hex", Firmware(0x1000, true)), {"Open *.hex file failed!"}},
        {"no section record", dir.Write("e.hex", EndOfFileRecord() + "\n"), {"Open *.hex file failed!"}},
        {"cut short",
         dir.Write("g.hex", Firmware(0x3C0, true).substr(0, Firmware(0x3C0, true).rfind(':'))),
         {"Open *.hex file failed!"}},
        {"checksum failure", dir.Write("f.hex", DataRecord(0, {0x02}, 1)), {"Open *.hex file failed!"}},
    };
    for (const auto& c : cases) {
        LogWindow window;
        window.path = c.path;
        RunImageTest(window);
        // Stops the test on a different count, so the index below stays within both lists.
        ASSERT_EQ(window.lines.size(), c.texts.size()) << c.name;
        for (size_t i = 0; i < c.texts.size(); ++i) EXPECT_TRUE(TimedLine(window.lines[i], c.texts[i])) << c.name;
    }
}

}  // namespace
}  // namespace kestrove

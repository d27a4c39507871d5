// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "shell/process_state.h"
#include "tests/support/temp_dir.h"

namespace kestrove {
namespace {

// A settings file with the four matching keys, then extra lines.
std::string File(const std::string& vendor, const std::string& more = "") {
    // The vendor text goes in raw, so quotes, blanks or nothing at all reach the parser as given.
    // Extra lines follow Usage and therefore still belong to [Device], unless they open a section
    // of their own.
    return "[Device]\nVendorID=" + vendor + "\nProductID=4502\nUsagePage=1\nUsage=3\n" + more;
}

// One variable for each output of ReadSettings, in the order of its parameters.
struct Values {
    uint16_t vendor, product, usagePage, usage;
};

// Googletest builds a new fixture for each test, so each one has its own folder. The flags
// ShowDetails and IgnoreLowBatLevel live outside the fixture, which is why the process state is
// reset on both sides of a test.
class ReadSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes googletest skip the test body, so no test writes into a
        // folder that could not be made.
        ASSERT_TRUE(dir.Ok());
        ResetProcessState();
    }
    void TearDown() override { ResetProcessState(); }

    // Reads text as setting.ini; outputs start at 0xEEEE so untouched ones show.
    bool Read(const std::string& text, Values& v) {
        // Set again on each call, so a row in a loop can't pass on numbers left by the row before.
        v = {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};
        // The file name is the same each time, so a later look at setting.ini in this folder sees
        // the text of the latest Read.
        return ReadSettings(dir.Write("setting.ini", text), v.vendor, v.product, v.usagePage, v.usage);
    }

    TempDir dir;
};

TEST_F(ReadSettingsTest, TheExampleFileNamesTheDevice) {
    Values v;
    // Both flags start at the opposite of what the file says; a 0 afterwards can only come from
    // the read.
    ShowDetails = 1;
    IgnoreLowBatLevel = 1;
    ASSERT_TRUE(
        Read("[Device]\nVendorID=0A5C\nProductID=4502\nUsagePage=1\nUsage=3\nShowDetails=0\n"
             "IgnoreLowBatLevel=0\n",
             v));
    EXPECT_EQ(v.vendor, 0x0A5C);
    // The digits are taken as hexadecimal without a prefix; read as decimal, 4502 would give
    // 0x1196.
    EXPECT_EQ(v.product, 0x4502);
    EXPECT_EQ(v.usagePage, 0x0001);
    EXPECT_EQ(v.usage, 0x0003);
    EXPECT_EQ(ShowDetails.load(), 0);
    EXPECT_EQ(IgnoreLowBatLevel.load(), 0);
}

// Length is judged on the text, not on the number: "00A5C" has five characters and fails although
// its value would fit, and so does "0xA5C". Within four characters the conversion is lenient. It
// stops at the first character that is no hex digit, so "1g" gives 1 and "zz" gives 0, and a minus
// sign wraps into 16 bits, so "-1" gives 0xFFFF.
TEST_F(ReadSettingsTest, MatchingValuesConvertAsHexNumbersOfAtMostFourCharacters) {
    struct Case {
        std::string vendorText;
        bool ok;
        uint16_t vendor;
    } cases[] = {
        {"0A5C", true, 0x0A5C},     {"a5c", true, 0x0A5C},
        {"0x12", true, 0x0012},     {"0X1f", true, 0x001F},
        {"-1", true, 0xFFFF},       {"+A5C", true, 0x0A5C},
        {"zz", true, 0x0000},       {"1g", true, 0x0001},
        {"0x", true, 0x0000},       {"-", true, 0x0000},
        {"FFFF", true, 0xFFFF},     {"\"A5C\"", true, 0x0A5C},  // quotes go before the length is taken
        {"  0A5C  ", true, 0x0A5C},                             // so do the blanks around it
        {"00A5C", false, 0},        {"0xA5C", false, 0},
        {"10000", false, 0},        {"", false, 0},
        {"\"\"", false, 0},
    };
    for (const auto& c : cases) {
        Values v;
        EXPECT_EQ(Read(File(c.vendorText), v), c.ok) << c.vendorText;
        // A rejected row leaves 0xEEEE in the output, not the 0 that fills its table entry, so the
        // number is compared only after a success.
        if (c.ok) {
            EXPECT_EQ(v.vendor, c.vendor) << c.vendorText;
        }
    }
}

// The hexadecimal rule stays, but a value read otherwise than it is written is named.
TEST_F(ReadSettingsTest, AValueWithCharactersAfterItsNumberIsWarnedAbout) {
    struct Case {
        std::string vendorText;
        // The whole list is compared, so an extra warning fails the row just as a missing one
        // does.
        std::vector<std::string> warnings;
    } cases[] = {
        {"0A5C", {}},
        {"0x5C", {}},
        {"0A5G", {"VendorID=0A5G is read as 0x00A5: \"G\" after the number is not part of it"}},
        {"1g", {"VendorID=1g is read as 0x0001: \"g\" after the number is not part of it"}},
        {"zz", {"VendorID=zz is read as 0x0000: it is no hexadecimal number"}},
    };
    for (const auto& c : cases) {
        Values v;
        // The read must succeed even for the odd values: a warning goes along with an accepted
        // value and doesn't turn it into a failure.
        ASSERT_TRUE(Read(File(c.vendorText), v)) << c.vendorText;
        EXPECT_EQ(SettingsWarnings(dir.File("setting.ini")), c.warnings) << c.vendorText;
    }
    // The flags have no four-character limit, so "1 ; on" is accepted. A semicolon after a value
    // doesn't start a comment, which leaves " ; on", with its leading blank, as the rest after the
    // number 1.
    const std::string flags = dir.Write("setting.ini",
                                        "[Device]\nVendorID=0A5C\nProductID=4502\nUsagePage=1\nUsage=3\n"
                                        "ShowDetails=1 ; on\nIgnoreLowBatLevel=0\n");
    EXPECT_EQ(
        SettingsWarnings(flags),
        std::vector<std::string>{"ShowDetails=1 ; on is read as 0x0001: \" ; on\" after the number is not part of it"});
    // A missing file gives no warnings either, so an empty list doesn't mean that the settings
    // could be read.
    EXPECT_TRUE(SettingsWarnings(dir.File("missing.ini")).empty());
}

TEST_F(ReadSettingsTest, EachMatchingKeyIsRequired) {
    // Kept without its section line, so that rows can put it under [Device], under [Devices] or
    // under no section. "[Devices]" shows that a section name must match as a whole.
    const std::string full = "VendorID=0A5C\nProductID=4502\nUsagePage=1\nUsage=3\n";
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    } cases[] = {
        {"complete", "[Device]\n" + full, true},
        {"no VendorID", "[Device]\nProductID=4502\nUsagePage=1\nUsage=3\n", false},
        {"no ProductID", "[Device]\nVendorID=0A5C\nUsagePage=1\nUsage=3\n", false},
        {"empty ProductID", "[Device]\nVendorID=0A5C\nProductID=\nUsagePage=1\nUsage=3\n", false},
        {"no UsagePage", "[Device]\nVendorID=0A5C\nProductID=4502\nUsage=3\n", false},
        {"Usage too long", "[Device]\nVendorID=0A5C\nProductID=4502\nUsagePage=1\nUsage=00003\n", false},
        {"no section", full, false},
        {"other section", "[Devices]\n" + full, false},
        {"empty file", "", false},
        {"key names in other case", "[device]\nvendorid=0A5C\nPRODUCTID=4502\nusagepage=1\nUSAGE=3\n", true},
    };
    for (const auto& c : cases) {
        Values v;
        EXPECT_EQ(Read(c.text, v), c.ok) << c.name;
    }
}

// Usage is the last of the four required keys and the only bad one here. The three good values
// before it must still not reach the outputs, so ReadSettings may store nothing until all four
// have passed.
TEST_F(ReadSettingsTest, AFailureChangesNeitherOutputsNorFlags) {
    ShowDetails = 1;
    IgnoreLowBatLevel = 1;
    Values v;
    ASSERT_FALSE(
        Read("[Device]\nVendorID=0A5C\nProductID=4502\nUsagePage=1\nUsage=\nShowDetails=0\n"
             "IgnoreLowBatLevel=0\n",
             v));
    EXPECT_EQ(v.vendor, 0xEEEE);
    EXPECT_EQ(v.product, 0xEEEE);
    EXPECT_EQ(v.usagePage, 0xEEEE);
    EXPECT_EQ(v.usage, 0xEEEE);
    EXPECT_EQ(ShowDetails.load(), 1) << "keys after the failing one are not read";
    EXPECT_EQ(IgnoreLowBatLevel.load(), 1);
}

// The text is converted as hexadecimal and the flag is 1 only if the result is exactly 1: "01" and
// "1z" switch it on, while "11" is 17 and "0x10" is 16, so both give 0. The very long number ends
// in 1, so a conversion that kept only the low bits would wrongly switch the flag on.
TEST_F(ReadSettingsTest, FlagsAreOnOnlyForTextReadingAsOne) {
    struct Case {
        const char* line;  // nullptr: key missing
        int flag;
    } cases[] = {
        {"1", 1},     {"01", 1}, {"0x1", 1},  {" 1 ", 1},
        {"\"1\"", 1}, {"1z", 1}, {"+1", 1},   {"0", 0},
        {"2", 0},     {"11", 0}, {"yes", 0},  {"", 0},
        {nullptr, 0}, {"-1", 0}, {"0x10", 0}, {"10000000000000000000000001", 0},
    };
    for (const auto& c : cases) {
        for (const char* key : {"ShowDetails", "IgnoreLowBatLevel"}) {
            // Neither 0 nor 1, so a flag that the read fails to write is noticed.
            ShowDetails = 7;
            IgnoreLowBatLevel = 7;
            // A null line leaves the key out altogether, which differs from the empty row, where
            // the key stands with nothing after the equals sign.
            const std::string more = c.line ? std::string(key) + "=" + c.line + "\n" : std::string();
            Values v;
            ASSERT_TRUE(Read(File("0A5C", more), v)) << key << "=" << (c.line ? c.line : "(missing)");
            const int set = std::string(key) == "ShowDetails" ? ShowDetails.load() : IgnoreLowBatLevel.load();
            // Only one of the two keys is written in each round, so the other flag covers the
            // missing key every time.
            const int other = std::string(key) == "ShowDetails" ? IgnoreLowBatLevel.load() : ShowDetails.load();
            EXPECT_EQ(set, c.flag) << key << "=" << (c.line ? c.line : "(missing)");
            EXPECT_EQ(other, 0) << "a missing flag key reads as 0";
        }
    }
}

TEST_F(ReadSettingsTest, AMissingFileFails) {
    uint16_t a = 0, b = 0, c = 0, d = 0;
    EXPECT_FALSE(ReadSettings(dir.File("setting.ini"), a, b, c, d));
    EXPECT_FALSE(ReadSettings(dir.Path(), a, b, c, d));
}

TEST_F(ReadSettingsTest, OnlyARegularFileOfAtMost64KiBIsReadAndTheProblemIsNamed) {
    const std::string fifo = dir.File("fifo.ini");
    // Nobody writes to this FIFO, so an ordinary blocking open for reading would wait forever; a
    // hang here means that the file type is no longer checked in time.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = dir.File("zero.ini");
    // The link is followed and its target judged. Reading /dev/zero never reaches an end, so the
    // refusal can't depend on reading it through.
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    const std::string huge = dir.Write("huge.ini", File("0A5C"));
    // The keys at the front stay valid, so size is the only reason to refuse this file.
    ASSERT_EQ(truncate(huge.c_str(), 1 << 30), 0);  // sparse: a gigabyte of NULs after the keys
    std::string padded = File("0A5C");
    // The text ends with a newline, so the padding forms one long comment line and leaves the
    // values alone. The keys take 58 bytes and 65478 semicolons fill the file to exactly 65536,
    // the largest size accepted; over.ini has one byte more.
    padded += std::string(64 * 1024 - padded.size(), ';');
    const std::string limit = dir.Write("limit.ini", padded);
    const std::string over = dir.Write("over.ini", padded + ";");
    struct Case {
        std::string path;
        bool ok;
        std::string problem;
    } cases[] = {
        {fifo, false, "cannot read: not a regular file (a FIFO)"},
        {zero, false, "cannot read: not a regular file (a character device)"},
        {dir.Path(), false, "cannot read: not a regular file (a folder)"},
        {dir.File("missing.ini"), false, "cannot read: No such file or directory"},
        {huge, false, "cannot read: larger than 65536 bytes"},
        {over, false, "cannot read: larger than 65536 bytes"},
        {limit, true, ""},
        {dir.Write("nokey.ini", "[Device]\nVendorID=0A5C\n"), false, "ProductID missing or empty"},
        {dir.Write("long.ini", File("00A5C")), false, "VendorID longer than four characters"},
    };
    for (const auto& c : cases) {
        uint16_t a = 0, b = 0, u = 0, d = 0;
        // Starts with old text because a successful read must clear it: the limit.ini row expects
        // an empty problem.
        std::string problem = "old";
        EXPECT_EQ(ReadSettings(c.path, a, b, u, d, problem), c.ok) << c.path;
        EXPECT_EQ(problem, c.problem) << c.path;
        if (c.ok) {
            EXPECT_EQ(a, 0x0A5C);
        }
    }
}

// The package puts setting.ini in /etc/kestrove and a link to it beside the programs.
TEST_F(ReadSettingsTest, ASettingsFileReachedThroughALinkIsRead) {
    const std::string target = dir.Write("edited.ini", File("1234"));
    const std::string link = dir.File("setting.ini");
    // symlink fails if the name is already taken, so this test must not call Read, which writes
    // setting.ini, before this point.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    Values v{};
    ASSERT_TRUE(ReadSettings(link, v.vendor, v.product, v.usagePage, v.usage));
    EXPECT_EQ(v.vendor, 0x1234);
}

// The expected text is spelled as byte escapes, so the comparison doesn't depend on the encoding
// in which an editor saves this source.
TEST(SettingsFailureMessage, IsTheChineseTextByteForByte) {
    // 读取 "Setting.ini" 失败，请检查文件是否存在或文件配置是否正确！ in UTF-8.
    const std::string expected =
        "\xE8\xAF\xBB\xE5\x8F\x96 \"Setting.ini\" \xE5\xA4\xB1\xE8\xB4\xA5\xEF\xBC\x8C"
        "\xE8\xAF\xB7\xE6\xA3\x80\xE6\x9F\xA5\xE6\x96\x87\xE4\xBB\xB6\xE6\x98\xAF\xE5\x90\xA6"
        "\xE5\xAD\x98\xE5\x9C\xA8\xE6\x88\x96\xE6\x96\x87\xE4\xBB\xB6\xE9\x85\x8D\xE7\xBD\xAE"
        "\xE6\x98\xAF\xE5\x90\xA6\xE6\xAD\xA3\xE7\xA1\xAE\xEF\xBC\x81";
    EXPECT_EQ(std::string(SETTINGS_FAILURE_MESSAGE), expected);
}

TEST(GetModuleDirectory, IsTheFolderOfThisTestProgramWithATrailingSlash) {
    char resolved[PATH_MAX];
    // Links in the build path are resolved first, because the expected folder is the real one;
    // realpath needs a buffer of PATH_MAX bytes.
    ASSERT_NE(realpath(KESTROVE_BINARY_DIR "/tests", resolved), nullptr);
    const std::string directory = GetModuleDirectory();
    EXPECT_EQ(directory, std::string(resolved) + "/");
    struct stat info;
    // Looks for this program under its own file name, so renaming the test executable means
    // changing the name here too.
    EXPECT_EQ(stat((directory + "test_settings_read_settings").c_str(), &info), 0);
}

// SettingsPathIn appends the file name directly, so the folder must bring its trailing slash. An
// empty or relative folder gives an empty path rather than "setting.ini", which would be looked up
// in the working folder.
TEST(SettingsPath, BesideTheProgramAndNeverInTheWorkingFolder) {
    EXPECT_EQ(SettingsPathIn("/usr/lib/kestrove/"), "/usr/lib/kestrove/setting.ini");
    EXPECT_EQ(DefaultSettingsPath(), GetModuleDirectory() + "setting.ini");
    // The program's folder unknown: a valid setting.ini in the working folder is not read.
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    dir.Write("setting.ini", "[Device]\nVendorID=0A5C\nProductID=4502\nUsagePage=1\nUsage=3\n");
    char previous[PATH_MAX];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // The working folder belongs to the whole process. The checks from here to the second chdir
    // are EXPECTs, because a failing ASSERT would return early and leave later tests in this
    // temporary folder.
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    for (const std::string folder : {"", "relative"}) {
        const std::string path = SettingsPathIn(folder);
        EXPECT_EQ(path, "") << folder;
        uint16_t a = 0, b = 0, c = 0, d = 0;
        std::string problem;
        EXPECT_FALSE(ReadSettings(path, a, b, c, d, problem)) << folder;
        EXPECT_EQ(problem, "the program's own folder cannot be found");
        EXPECT_EQ(a, 0);
    }
    ASSERT_EQ(chdir(previous), 0);
}

// The number is decimal, unlike the hexadecimal keys: "0045" is 45, not 0x45 and not octal 37. The
// whole text must be digits, so "45s" fails here where the other keys would stop at the letter.
TEST(ReconnectTimeout, WholeSecondsFromOneToAnHour) {
    struct Case {
        const char* text;
        bool valid;
        unsigned seconds;
    };
    const Case cases[] = {{"45", true, 45},  {"1", true, 1},     {"3600", true, 3600}, {"0045", true, 45},
                          {"0", false, 0},   {"3601", false, 0}, {"9999", false, 0},   {"-5", false, 0},
                          {"4.5", false, 0}, {"45s", false, 0},  {"", false, 0},       {"10000", false, 0}};
    for (const Case& c : cases) {
        // Any value outside the table works as a start; a rejected text must leave it as it was.
        unsigned seconds = 7;
        EXPECT_EQ(ParseReconnectTimeout(c.text, seconds), c.valid) << c.text;
        EXPECT_EQ(seconds, c.valid ? c.seconds : 7u) << c.text;
    }
}

TEST(ReconnectTimeout, ReadFromTheDeviceSectionWhenThere) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    unsigned seconds = 45;
    std::string problem;
    EXPECT_TRUE(ReadReconnectTimeout(dir.Write("a.ini", File("0A5C", "ReconnectTimeout=90\n")), seconds, problem));
    EXPECT_EQ(seconds, 90u);

    seconds = 45;  // no key, another section's key, no file: the caller's value stays
    EXPECT_TRUE(ReadReconnectTimeout(dir.Write("b.ini", File("0A5C")), seconds, problem));
    EXPECT_TRUE(
        ReadReconnectTimeout(dir.Write("c.ini", File("0A5C", "[Other]\nReconnectTimeout=90\n")), seconds, problem));
    // True means that no bad value was found, not that a key was read: even a missing file
    // succeeds here, and callers must put their default in seconds beforehand.
    EXPECT_TRUE(ReadReconnectTimeout(dir.File("missing.ini"), seconds, problem));
    EXPECT_EQ(seconds, 45u);

    EXPECT_FALSE(
        ReadReconnectTimeout(dir.Write("d.ini", File("0A5C", "ReconnectTimeout=forever\n")), seconds, problem));
    EXPECT_EQ(seconds, 45u);
    // Only the key's name is looked for, which leaves the wording of the message free to change.
    EXPECT_NE(problem.find("ReconnectTimeout"), std::string::npos) << problem;
}

}  // namespace
}  // namespace kestrove

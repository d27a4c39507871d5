// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "settings/ini_reader.h"
#include "tests/support/temp_dir.h"

namespace kestrove {
namespace {

using namespace std::string_literals;

// Pins down how IniReader turns settings text into values, so that a change in parsing shows up as
// a named failure. A table of small texts is loaded one at a time with LoadText, and each row asks
// Get for one section and key and compares the answer. A second test goes through LoadFile with
// real files in a temporary folder, and checks that a failed load also drops what the reader held
// before. Get has one answer for a key that is absent and a key that is empty, the empty string,
// so the rows can't tell these apart.
struct Case {
    const char* name;
    // Must be a std::string with its own length: some rows carry NUL bytes, written with the s
    // suffix, and a plain C string would end at the first one.
    std::string text;
    const char* section;
    const char* key;
    std::string expected;
};

TEST(IniReader, ValuesAreFoundAsTheSettingsFileHasAlwaysBeenRead) {
    // Some rows fix an order of steps. A value of 260 characters in quotes is 262 long; cutting to
    // 254 before removing the quotes would leave an unmatched opening quote and 253 characters, so
    // the quotes must go first. A line "VendorID" without an equals sign still counts as the first
    // match and yields "", hiding the later "VendorID=3", while a name broken by a NUL is no match
    // and lets the next line answer.
    const Case cases[] = {
        {"plain", "[Device]\nVendorID=0A5C\n", "Device", "VendorID", "0A5C"},
        {"section case", "[DEVICE]\nVendorID=0A5C\n", "Device", "VendorID", "0A5C"},
        {"key case", "[Device]\nvendorid=0A5C\n", "Device", "VendorID", "0A5C"},
        {"looked up in other case", "[Device]\nVendorID=0A5C\n", "device", "VENDORID", "0A5C"},
        {"blanks around names and value", "  [ Device ]  \n \t VendorID \t=  0A5C \t \n", "Device", "VendorID", "0A5C"},
        {"blanks inside the value stay", "[Device]\nName= a  b \n", "Device", "Name", "a  b"},
        {"CR LF line ends", "[Device]\r\nVendorID=0A5C\r\nProductID=4502\r\n", "Device", "ProductID", "4502"},
        {"no newline at the end", "[Device]\nVendorID=0A5C", "Device", "VendorID", "0A5C"},
        {"double quotes removed", "[Device]\nVendorID=\"0A5C\"\n", "Device", "VendorID", "0A5C"},
        {"blanks inside quotes kept", "[Device]\nName=\" a b \"\n", "Device", "Name", " a b "},
        {"empty quotes", "[Device]\nName=\"\"\n", "Device", "Name", ""},
        {"unmatched quote kept", "[Device]\nName=\"0A5C\n", "Device", "Name", "\"0A5C"},
        {"lone quote kept", "[Device]\nName=\"\n", "Device", "Name", "\""},
        {"single quotes kept", "[Device]\nName='x'\n", "Device", "Name", "'x'"},
        {"first key wins", "[Device]\nVendorID=1\nVendorID=2\n", "Device", "VendorID", "1"},
        {"first key wins across case", "[Device]\nVENDORID=1\nVendorID=2\n", "Device", "VendorID", "1"},
        {"only the first section of a name", "[Device]\nA=1\n[Other]\nB=2\n[Device]\nVendorID=5\n", "Device",
         "VendorID", ""},
        {"key of another section", "[Other]\nVendorID=1\n[Device]\nProductID=2\n", "Device", "VendorID", ""},
        {"section after another", "[Other]\nVendorID=1\n[Device]\nVendorID=2\n", "Device", "VendorID", "2"},
        {"key before any section", "VendorID=1\n[Device]\n", "Device", "VendorID", ""},
        {"missing section", "VendorID=1\n", "Device", "VendorID", ""},
        {"comment line", "[Device]\n;VendorID=1\nVendorID=2\n", "Device", "VendorID", "2"},
        {"indented comment line", "[Device]\n  ; VendorID=1\n", "Device", "VendorID", ""},
        {"semicolon after a value is part of it", "[Device]\nVendorID=1 ; note\n", "Device", "VendorID", "1 ; note"},
        {"commented section line", ";[Device]\nVendorID=1\n", "Device", "VendorID", ""},
        {"section line with text after it", "[Device] ; main\nVendorID=1\n", "Device", "VendorID", "1"},
        {"section line without ] is ignored", "[Device]\n[Other\nVendorID=1\n", "Device", "VendorID", "1"},
        {"unclosed section never opens", "[Device\nVendorID=1\n", "Device", "VendorID", ""},
        {"key without equals", "[Device]\nVendorID\nVendorID=3\n", "Device", "VendorID", ""},
        {"empty value", "[Device]\nVendorID=\n", "Device", "VendorID", ""},
        {"equals inside the value", "[Device]\nVendorID=a=b\n", "Device", "VendorID", "a=b"},
        {"name with inner blank differs", "[Device]\nVendor ID=1\n", "Device", "VendorID", ""},
        {"NUL ends the value", "[Device]\nVendorID=12\0zz\n"s, "Device", "VendorID", "12"},
        {"NUL in a name does not match", "[Device]\nVendor\0ID=1\nVendorID=2\n"s, "Device", "VendorID", "2"},
        {"byte order mark", "\xEF\xBB\xBF[Device]\nVendorID=1\n", "Device", "VendorID", "1"},
        {"value cut to 254", "[Device]\nName=" + std::string(300, 'a') + "\n", "Device", "Name", std::string(254, 'a')},
        {"value of 254 kept", "[Device]\nName=" + std::string(254, 'b') + "\n", "Device", "Name",
         std::string(254, 'b')},
        {"quoted long value cut after the quotes go", "[Device]\nName=\"" + std::string(260, 'c') + "\"\n", "Device",
         "Name", std::string(254, 'c')},
        {"empty text", "", "Device", "VendorID", ""},
        {"only a newline", "\n", "Device", "VendorID", ""},
        {"huge line before the key", "[Device]\n" + std::string(1 << 20, 'x') + "\nVendorID=7\n", "Device", "VendorID",
         "7"},
        {"binary junk around the key", "\x01\xFF\x80[\x00]\n[Device]\n\xFE=\xFD\nVendorID=9\n\x7F"s, "Device",
         "VendorID", "9"},
    };
    for (const auto& c : cases) {
        // A fresh reader for each row, so no text from an earlier row can answer the lookup.
        IniReader ini;
        ini.LoadText(c.text);
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
        EXPECT_EQ(ini.Get(c.section, c.key), c.expected) << c.name;
    }
}

TEST(IniReader, ReadsAFileAndReportsAMissingOne) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string path = dir.Write("setting.ini", "[Device]\r\nUsage=3\r\n");
    IniReader ini;
    ASSERT_TRUE(ini.LoadFile(path));
    EXPECT_EQ(ini.Get("Device", "Usage"), "3");

    // The reader that has just loaded a good file is used again on purpose: with a new one, the
    // empty answer below would prove nothing about text left from before.
    EXPECT_FALSE(ini.LoadFile(dir.File("absent.ini")));
    EXPECT_EQ(ini.Get("Device", "Usage"), "") << "a failed load must not keep the earlier text";
    EXPECT_FALSE(ini.LoadFile(dir.Path())) << "a folder is no settings file";
}

}  // namespace
}  // namespace kestrove

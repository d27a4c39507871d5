// SPDX-License-Identifier: MIT
// Why a device cannot be opened and what to do: the installed udev rules as udev reads them, and the
// remedy for each reason and state of the rule.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cli/runs/open_remedy.h"
#include "settings/udev_rule.h"
#include "tests/support/temp_dir.h"

namespace kestrove::cli {
namespace {

// Checks the two steps from a failed open to advice for the user. FindInstalledRule searches rule
// folders in order and returns a state with the path of the file that decided it; OpenRemedy turns
// an errno value, such a rule and the device's ids into lines of text. The first step runs on
// temporary folders standing for the administrator's and the package's, the second on rules built
// by hand, so neither depends on the rules of the machine running the tests.
constexpr uint16_t VENDOR = 0x0A5C;
// VENDOR contains hex letters, so the case of the ids in a rule matters for it; PRODUCT has digits
// only.
constexpr uint16_t PRODUCT = 0x4502;

using State = InstalledRule::State;

// Ends every line with a newline, the last one too, so a test can search for a whole line by its
// surrounding newlines.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// One layout of rule files and the result the search must give for it.
struct RuleFileCase {
    const char* name;
    // Files as folder index ("0" the administrator's, "1" the package's), name, contents.
    std::vector<std::vector<std::string>> files;
    State state;
    std::string decidingFile;  // "0/NAME" or "1/NAME"; empty when Absent
};

TEST(InstalledUdevRule, FoundAsUdevReadsTheFolders) {
    const std::string ours = MakeUdevRule(VENDOR, PRODUCT, "");
    const std::string other = MakeUdevRule(0x1234, 0x5678, "");
    // Serves two cases: in a file named 60-other.rules it counts as another program's rule and
    // gives Absent, while under our file name it gives NamesDevice.
    const std::string bluetoothOnly = "SUBSYSTEM==\"hidraw\", KERNELS==\"0005:0A5C:4502.*\", TAG+=\"uaccess\"\n";
    // Upper-case ids and a MODE instead of the uaccess tag: neither may stop the rule from being
    // recognised.
    const std::string usbOnly =
        "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"0A5C\", ATTRS{idProduct}==\"4502\", MODE=\"0660\"\n";
    // The same Bluetooth line behind a #. The file still counts as ours by its name, but no active
    // line names the device, hence OtherIds rather than Absent.
    const std::string commented = "# SUBSYSTEM==\"hidraw\", KERNELS==\"0005:0A5C:4502.*\", TAG+=\"uaccess\"\n";
    const std::string name = UDEV_RULE_FILE_NAME;
    // A file hides one of the same name in a later folder, even when it names other ids. Under a
    // different name both are read, and the one naming the device wins over the one with other
    // ids. A name not ending in .rules is ignored.
    const std::vector<RuleFileCase> cases = {
        {"no rules at all", {}, State::Absent, ""},
        {"only other programs' rules", {{"0", "60-other.rules", bluetoothOnly}}, State::Absent, ""},
        {"the made rule in the package's folder", {{"1", name, ours}}, State::NamesDevice, "1/" + name},
        {"the made rule in the administrator's folder", {{"0", name, ours}}, State::NamesDevice, "0/" + name},
        {"a made rule under another name", {{"0", "99-mine.rules", ours}}, State::NamesDevice, "0/99-mine.rules"},
        {"made for other ids", {{"1", name, other}}, State::OtherIds, "1/" + name},
        {"the administrator's file hides the package's",
         {{"0", name, other}, {"1", name, ours}},
         State::OtherIds,
         "0/" + name},
        {"another name does not hide it",
         {{"0", "71-x.rules", other}, {"1", name, ours}},
         State::NamesDevice,
         "1/" + name},
        {"our file, Bluetooth line only, upper-case ids",
         {{"0", name, bluetoothOnly}},
         State::NamesDevice,
         "0/" + name},
        {"our file, USB line with a mode", {{"0", name, usbOnly}}, State::NamesDevice, "0/" + name},
        {"our file, the ids only in a comment", {{"0", name, commented}}, State::OtherIds, "0/" + name},
        {"not a rules file", {{"0", "70-kestrove.rules.bak", ours}}, State::Absent, ""},
    };
    // Each case gets its own folder, so files of one case cannot decide the next.
    for (const RuleFileCase& c : cases) {
        TempDir dir;
        ASSERT_TRUE(dir.Ok());
        // The order is the precedence, administrator's folder first. The third is never created: a
        // folder that does not exist must not disturb the search.
        const std::vector<std::string> folders = {dir.File("etc"), dir.File("usr"), dir.File("missing")};
        ::mkdir(folders[0].c_str(), 0755);
        ::mkdir(folders[1].c_str(), 0755);
        for (const auto& file : c.files) dir.Write((file[0] == "0" ? "etc/" : "usr/") + file[1], file[2]);
        const InstalledRule rule = FindInstalledRule(folders, VENDOR, PRODUCT);
        EXPECT_EQ(rule.state, c.state) << c.name;
        std::string expected;
        // Turns "1/NAME" into the second folder's path plus NAME. For Absent the expected path
        // stays empty.
        if (!c.decidingFile.empty())
            expected = folders[c.decidingFile[0] == '0' ? 0 : 1] + "/" + c.decidingFile.substr(2);
        EXPECT_EQ(rule.path, expected) << c.name;
    }
}

// EACCES and EPERM share one wording, as do ENOENT and ENODEV.
TEST(OpenRemedy, ReasonInWords) {
    const std::vector<std::pair<int, std::string>> cases = {{EACCES, "permission denied"},
                                                            {EPERM, "permission denied"},
                                                            {ENOENT, "the device node went away"},
                                                            {ENODEV, "the device node went away"},
                                                            {EBUSY, "in use by another Kestrove program"},
                                                            {EIO, "input/output error"}};
    for (const auto& [error, text] : cases) EXPECT_EQ(OpenErrorText(error), text) << error;
}

struct RemedyCase {
    int error;
    State state;
    // Substrings the joined text must contain, and below, ones it must not, so advice meant for
    // another situation is caught as well.
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

TEST(OpenRemedy, EachReasonAndRuleGivesItsRemedy) {
    const std::string install = "sudo kestrove-cli udev-rule --install";
    const std::string usbLine =
        "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"0a5c\", ATTRS{idProduct}==\"4502\", TAG+=\"uaccess\"";
    const std::string bluetoothLine = "SUBSYSTEM==\"hidraw\", KERNELS==\"0005:0A5C:4502.*\", TAG+=\"uaccess\"";
    const std::string path = "/etc/udev/rules.d/70-kestrove.rules";
    // Only the permission errors depend on the rule's state. Absent prints the rule lines and the
    // install command, OtherIds names the file and the command without the lines, and NamesDevice
    // suggests a trigger, a reconnect or the local seat. For a device that went away or is busy,
    // even the word udev must be missing, whatever the state.
    const std::vector<RemedyCase> cases = {
        {EACCES,
         State::Absent,
         {"no Kestrove udev rule", install, usbLine, bluetoothLine},
         {"udevadm", "reconnect the device, then"}},
        {EPERM, State::Absent, {install, usbLine}, {"udevadm"}},
        {EACCES,
         State::OtherIds,
         {path, "names other ids than vendor 0a5c product 4502", install},
         {usbLine, "udevadm"}},
        {EACCES,
         State::NamesDevice,
         {path, "names vendor 0a5c product 4502", "udevadm trigger", "reconnect", "local seat"},
         {install, usbLine}},
        {ENOENT, State::Absent, {"reconnect the device"}, {install, "udev"}},
        {ENODEV, State::NamesDevice, {"reconnect the device"}, {install, "udev"}},
        {ENODEV, State::OtherIds, {"reconnect the device"}, {install, "udev"}},
        {EBUSY, State::Absent, {"another kestrove-cli", "end that program first"}, {install, "udev"}},
        {EBUSY, State::OtherIds, {"end that program first"}, {install, "udev"}},
    };
    for (const RemedyCase& c : cases) {
        // Keeps the path empty for Absent, as FindInstalledRule does.
        const InstalledRule rule{c.state, c.state == State::Absent ? std::string() : path};
        const std::string text = Joined(OpenRemedy(c.error, rule, VENDOR, PRODUCT, ""));
        for (const std::string& part : c.present)
            EXPECT_NE(text.find(part), std::string::npos) << c.error << " " << int(c.state) << ": " << part << "\n"
                                                          << text;
        for (const std::string& part : c.absent)
            EXPECT_EQ(text.find(part), std::string::npos) << c.error << " " << int(c.state) << ": " << part << "\n"
                                                          << text;
    }
    // No remedy for a reason nobody can act on from here.
    EXPECT_TRUE(OpenRemedy(EIO, {}, VENDOR, PRODUCT, "").empty());
}

TEST(OpenRemedy, TheInstallCommandNamesTheSettingsFileInUse) {
    // The two states whose remedy is the install command.
    for (State state : {State::Absent, State::OtherIds}) {
        // The last argument is appended to the command as it stands, so it brings its own leading
        // space.
        const auto lines = OpenRemedy(EACCES, {state, "/x"}, VENDOR, PRODUCT, " --settings /opt/k/setting.ini");
        // The newlines on both sides require the command to stand alone on its line, without
        // indentation, and not to be the first line.
        EXPECT_NE(Joined(lines).find("\nsudo kestrove-cli udev-rule --install --settings /opt/k/setting.ini\n"),
                  std::string::npos)
            << Joined(lines);
    }
}

}  // namespace
}  // namespace kestrove::cli

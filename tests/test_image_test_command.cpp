/*
 * Runs the image test command against a fake window and checks the lines it logs. Each case writes
 * or names a HEX file, hands its path to the window, and lets RunImageTest read the path and
 * report back through AddLogLine. A good file yields a size line and then an identity line,
 * whereas a missing, damaged or unsupported one yields a single failure line. The time in front of
 * each line is checked for its form only, since its value changes from run to run.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "app/main_window_ops.h"
#include "image/firmware_image.h"
#include "tests/support/hex_records.h"
#include "tests/support/temp_dir.h"

namespace kestrove {
namespace {

// Keeps the log lines; the Test command needs nothing else of the window.
class LogWindow : public MainWindowOps {
public:
    std::string path;
    std::vector<std::string> lines;

    void AddLogLine(const std::string& line) override { lines.push_back(line); }
    std::string GetFirmwarePath() override { return path; }
    // From here on an override aborts the process, so a command that starts to touch other parts
    // of the window cannot go unnoticed.
    void SetStatusText(const std::string&) override { std::abort(); }
    void EnableUpgrade(bool) override { std::abort(); }
    void ShowConnectionIndicator(bool, const std::string&) override { std::abort(); }
    void SetVersionTexts(const std::string&, const std::string&) override { std::abort(); }
    void SetProgressRange(uint32_t) override { std::abort(); }
    void SetProgressPos(uint32_t) override { std::abort(); }
    void PostHidConnection(uint32_t) override { std::abort(); }
    void SetTimer(unsigned, unsigned) override { std::abort(); }
    void KillTimer(unsigned) override { std::abort(); }
    void BringToFront() override { std::abort(); }
    void StartWorker(WorkerEntry) override { std::abort(); }
    void WatchDeviceBroadcasts(int) override { std::abort(); }
    // There is no device to refer to, and abort does not return, so no value is needed.
    CHidDevice& Device() override { std::abort(); }
};

// "HH:MM:SS   " + text
::testing::AssertionResult TimedLine(const std::string& line, const std::string& text) {
    static const std::regex prefix("^[0-2][0-9]:[0-5][0-9]:[0-6][0-9]   ");
    // The prefix is 8 characters of time and 3 spaces, 11 in all. The length is compared first, so
    // substr(11) is not reached with a shorter line, where it would throw.
    if (line.size() != 11 + text.size() || !std::regex_search(line, prefix) || line.substr(11) != text)
        return ::testing::AssertionFailure() << "line \"" << line << "\" is not the time + \"" << text << "\"";
    return ::testing::AssertionSuccess();
}

std::string Firmware(uint32_t ds, bool marker) {
    // Only the low 16 bits of ds are stored and the upper two bytes are fixed at 0, so pass values
    // up to 0xFFFF.
    std::string text = DataRecord(0x0000, {0x02, 0x08, 0x00, uint8_t(ds), uint8_t(ds >> 8), 0x00, 0x00, 0xC0, 0x01,
                                           0x00, 0x00}) + "\n";
    if (marker) text += DataRecord(0x0100, {1, 2, 3, 4, 5, 0x12, 0x34, 5, 4, 3, 2, 1}) + "\n";
    // Sixteen bytes from 0x7FF0 make 0x7FFF the last covered address, which is the number the size
    // line must show.
    return text + DataRecord(0x7FF0, std::vector<uint8_t>(16, 0x77)) + "\n:00000001FF\n";
}

TEST(RunImageTest, LogsSizeAndIdentityOrOneFailureLine) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::string> texts;
    } cases[] = {
        {"loads with result 0", dir.Write("a.hex", Firmware(0x3C0, true)),
         {"Bin file size need: 0x7FFF", "File ID: 0x1234"}},
        {"flash layout", dir.Write("b.hex", Firmware(0x2000, true)), {"Bin file size need: 0x7FFF", "File ID: 0x1234"}},
        {"no marker", dir.Write("c.hex", Firmware(0x3C0, false)), {"Bin file size need: 0x7FFF", "File ID: 0x0"}},
        {"missing file", dir.File("missing.hex"), {"Open *.hex file failed!"}},
        {"empty path", "", {"Open *.hex file failed!"}},
        {"unknown DS location", dir.Write("d.hex", Firmware(0x1000, true)), {"Open *.hex file failed!"}},
        {"no section record", dir.Write("e.hex", ""), {"Open *.hex file failed!"}},
        {"checksum failure", dir.Write("f.hex", DataRecord(0, {0x02}, 1)), {"Open *.hex file failed!"}},
    };
    for (const auto& c : cases) {
        // A fresh window for each case, so that lines of an earlier one are not counted.
        LogWindow window;
        window.path = c.path;
        RunImageTest(window);
        // Stops before the loop indexes lines that were not logged, and also catches extra ones.
        ASSERT_EQ(window.lines.size(), c.texts.size()) << c.name;
        for (size_t i = 0; i < c.texts.size(); ++i) EXPECT_TRUE(TimedLine(window.lines[i], c.texts[i])) << c.name;
    }
}

}  // namespace
}  // namespace kestrove

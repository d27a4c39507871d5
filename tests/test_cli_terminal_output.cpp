// SPDX-License-Identifier: MIT
// kestrove-cli upgrade and check on a terminal: the runs' progress beneath the log lines, redrawn in place,
// checked on a fake terminal that carries out what the console writes (text, CR, LF, erase to the end of
// the line or of the screen, cursor up) and a clock the test moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/runs/device_discovery.h"
#include "cli/runs/run_devices.h"
#include "demo/demo_rig.h"
#include "shell/process_state.h"
#include "support/temp_dir.h"

namespace kestrove::cli {
namespace {

// Runs the console's terminal output on an emulated screen and compares the rows a user would see.
// The outputs under test write through a console into FakeTerminal, which records each write and
// feeds it to Screen, while progress speeds come from a clock the test moves by hand. Most tests
// start a download, push log, status and progress calls, then compare rows, cursor and number of
// writes. The table printed at the end is also tested alone as text, and the last test drives real
// runs on emulated devices through the same path.
class Screen {
public:
    // Returns void because the ASSERT macros leave by a plain return; a failed one drops the rest
    // of the bytes and leaves the screen as drawn so far.
    void Feed(const std::string& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            if (c == '\r') {
                col_ = 0;
            } else if (c == '\n') {
                col_ = 0;
                // A row is added only when the cursor leaves the bottom one. After a move up, a
                // line feed steps onto the existing row and keeps its text.
                if (++row_ == rows_.size()) rows_.emplace_back();
            } else if (c == '\033') {
                // Ensures that a byte follows the escape character. A sequence cut later reads the
                // string's terminating null as its final byte and ends in the FAIL below.
                ASSERT_LT(i + 2, bytes.size() + 1) << "cut escape";
                ASSERT_EQ(bytes[++i], '[');
                size_t count = 0;
                bool digits = false;
                while (i + 1 < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[i + 1]))) {
                    count = count * 10 + size_t(bytes[++i] - '0');
                    digits = true;
                }
                const char op = bytes[++i];
                if (op == 'K') {
                    // Only ever shortens: resizing a shorter row up to the column would fill it
                    // with null characters.
                    if (rows_[row_].size() > col_) rows_[row_].resize(col_);
                } else if (op == 'J') {
                    if (rows_[row_].size() > col_) rows_[row_].resize(col_);
                    rows_.resize(row_ + 1);
                } else if (op == 'A') {
                    // A move up without a number means one row.
                    const size_t up = digits ? count : 1;
                    // Must come before the subtraction: row_ is unsigned and would wrap to a huge
                    // index.
                    ASSERT_LE(up, row_) << "cursor moved above the screen";
                    row_ -= up;
                } else {
                    FAIL() << "unexpected escape " << op;
                }
            } else {
                std::string& line = rows_[row_];
                // A move up keeps the column, so text can start beyond the end of a shorter row.
                // At column 14 of an empty row, 14 spaces go in first.
                if (line.size() < col_) line.resize(col_, ' ');
                // Text overwrites in place and is not wrapped at a width, so the tail of a longer
                // old line stays visible unless the console erases it, and an overlong line shows
                // in the row's size.
                if (col_ < line.size())
                    line[col_] = c;
                else
                    line += c;
                ++col_;
            }
        }
    }
    // Every row up to the cursor's; the last is the one the cursor is on.
    std::vector<std::string> Rows() const { return std::vector<std::string>(rows_.begin(), rows_.begin() + row_ + 1); }
    size_t Row() const { return row_; }
    size_t Col() const { return col_; }

private:
    // Starts with one empty row, because Feed indexes rows_[row_] at once; row_ stays below
    // rows_.size() from then on.
    std::vector<std::string> rows_{std::string()};
    size_t row_ = 0, col_ = 0;
};

// The console and the clock both hold a pointer to this object, so it must outlive them and not
// move. The tests declare it before the output that uses them.
struct FakeTerminal {
    Screen screen;
    // One entry per write of the console, so a test can tell that nothing was written even where
    // the screen would look the same.
    std::vector<std::string> writes;
    uint64_t nowMs = 1000000;
    std::unique_ptr<Console> MakeConsole(size_t width = 0) {
        return std::make_unique<Console>(
            [this](const std::string& bytes) {
                writes.push_back(bytes);
                screen.Feed(bytes);
            },
            true, width);
    }
    ProgressClock Clock() {
        // Reads nowMs at each call, so a later change of it reaches an output that already holds
        // the clock.
        return [this] { return nowMs; };
    }
};

// An address has 12 characters and two spaces follow it on a log line, hence the 14-character
// prefixes compared below.
const DeviceTag A{"/dev/hidraw1#HID#vid_0a5c&pid_4502&col02", "001A7DDA7113"};
const DeviceTag B{"/dev/hidraw2#HID#vid_0a5c&pid_4502&col02", "001A7DDA7114"};
const DeviceTag C{"/dev/hidraw3#HID#vid_0a5c&pid_4502&col02", ""};  // never told its address
const std::string DOWNLOAD = "Step 3 of 6: Downloading data to device";
const std::string CONNECT = "Step 1 of 6: Connecting to device";

// These calls match SetStep, SetRange, SetPosition and SetTransfer one by one in the one-device
// test, which compares the bytes written; position 0 is therefore sent twice. The total is 888 *
// 32 = 28416 bytes, shown as 27.8 KiB.
void StartDownload(RunOutput& out, const DeviceTag& device) {
    out.Status(device, DOWNLOAD);
    out.Progress(device, 0, 887);
    out.Progress(device, 0, 887);
    out.Transfer(device, 888 * 32, 32);
}

RunRecord RecordOf(const DeviceTag& device, RunStatus status) {
    RunRecord record;
    record.path = device.path;
    record.address = device.address;
    record.status = status;
    return record;
}

TEST(TerminalOutputTest, SeveralDevicesInterleavedKeepOneLineEachBeneathTheLogUntilTheirEnd) {
    FakeTerminal terminal;
    auto out = MakeTerminalOutput(terminal.MakeConsole(80), 3, 0, terminal.Clock());
    StartDownload(*out, A);
    out->Status(B, CONNECT);
    out->Progress(B, 300, 1000);
    out->Log(A, "10:00:01   Downloading data...\n");  // mid-progress: the line goes above the status area
    out->Status(C, CONNECT);
    // Position 444 at 32 bytes each is 14208 bytes, or 13.9 KiB. Over 5 seconds that gives 2.8
    // KiB/s, and the equal other half needs 0:05 more.
    terminal.nowMs += 5000;
    out->Progress(A, 444, 887);

    std::vector<std::string> rows = terminal.screen.Rows();
    // One log line and three status lines.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], "001A7DDA7113  10:00:01   Downloading data...");
    // The figures first: cut to 79 columns, the line loses its bar, then the step's end.
    const std::string a = "001A7DDA7113   50%  13.9 KiB of 27.8 KiB  2.8 KiB/s  0:05 left  " + DOWNLOAD;
    // The address and figures take 64 columns, which leaves 15 of the 79 for "Step 3 of 6: Do".
    EXPECT_EQ(rows[1], a.substr(0, 79));
    EXPECT_EQ(rows[2], "001A7DDA7114   30%  [###.......]  " + CONNECT);
    // Without an address the device shows a question mark padded to the width of one, so the
    // percentages stay aligned.
    EXPECT_EQ(rows[3], "?               0%  [..........]  " + CONNECT);
    EXPECT_EQ(terminal.screen.Col(), rows[3].size()) << "the cursor waits at the end of the last line";

    // The same again, or a position that shows the same: nothing is written.
    const size_t writes = terminal.writes.size();
    out->Progress(A, 444, 887);
    out->Progress(B, 300, 1000);
    out->Status(C, CONNECT);
    EXPECT_EQ(terminal.writes.size(), writes);

    // A run that ends leaves the area; the others move up.
    out->Versions(B, "110 B0000110", "102 B0000102");
    out->Result(RecordOf(B, RunStatus::Upgraded));
    rows = terminal.screen.Rows();
    // Still four: B's versions line joined the log as its status line went.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1], "001A7DDA7114  -- Current Ver: 110 B0000110   Former Ver: 102 B0000102");
    EXPECT_EQ(rows[2].substr(0, 14), "001A7DDA7113  ");
    EXPECT_EQ(rows[3].substr(0, 14), "?             ");

    // The end: the table, and no status line left behind.
    out->Result(RecordOf(A, RunStatus::Failed));
    out->Result(RecordOf(C, RunStatus::Refused));
    out->Summary({RecordOf(A, RunStatus::Failed), RecordOf(B, RunStatus::Upgraded), RecordOf(C, RunStatus::Refused)});
    rows = terminal.screen.Rows();
    // Two log lines, a blank one, the header, three records and the cursor's empty row. B is the
    // second record, so its result is looked for in row 5.
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[2], "");
    EXPECT_EQ(rows[3].substr(0, 22), "address       path    ");
    EXPECT_NE(rows[5].find("upgraded"), std::string::npos);
    EXPECT_EQ(rows[7], "") << "the cursor on a line of its own";
    // Of the lines written here only the status lines hold a percent sign, so any left on the
    // screen shows up.
    for (const std::string& row : rows) EXPECT_EQ(row.find('%'), std::string::npos) << row;
    const size_t after = terminal.writes.size();
    out.reset();
    EXPECT_EQ(terminal.writes.size(), after) << "nothing left to clear";
}

// The table at the end fits 80 columns: the path becomes its node, or goes, when there is no room for it.
TEST(SummaryTextTest, TableFitsTheColumnsByShorteningOrDroppingThePath) {
    RunRecord upgraded = RecordOf(A, RunStatus::Upgraded);
    upgraded.formerVersion = "102 B0000102";
    upgraded.version = "110 B0000110";
    // Shown with one decimal, as 41.2 in the rows below.
    upgraded.seconds = 41.25;
    RunRecord longVersions = upgraded;
    longVersions.formerVersion = "102 B0000102-with-a-long-build-name";
    RunRecord windows = upgraded;
    windows.path = "\\\\?\\hid#vid_0a5c&pid_4502#0&00:aa:01:02:00:02&0&0#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    // With its whole path the first record needs 104 columns, and 76 once the path is cut to
    // /dev/hidraw1. The Windows one needs 152, so at 120 its path column goes. The long versions
    // take 108 even without a path: they are printed whole, beyond the 80 asked for.
    struct Case {
        std::vector<RunRecord> records;
        size_t columns;
        std::string header, row;
    } cases[] = {
        {{upgraded},
         200,
         "address       path                                      former        version       result       seconds",
         "001A7DDA7113  /dev/hidraw1#HID#vid_0a5c&pid_4502&col02  102 B0000102  110 B0000110  upgraded        41.2"},
        {{upgraded},
         80,
         "address       path          former        version       result       seconds",
         "001A7DDA7113  /dev/hidraw1  102 B0000102  110 B0000110  upgraded        41.2"},
        {{windows},
         200,
         "address       path                                                                                      "
         "former        version       result       seconds",
         "001A7DDA7113  \\\\?\\hid#vid_0a5c&pid_4502#0&00:aa:01:02:00:02&0&0#{4d1e55b2-f16f-11cf-88cb-001111000030}  "
         "102 B0000102  110 B0000110  upgraded        41.2"},
        // A Windows path's start ("\\\\?\\hid") names no device: no path column rather than that.
        {{windows},
         120,
         "address       former        version       result       seconds",
         "001A7DDA7113  102 B0000102  110 B0000110  upgraded        41.2"},
        {{longVersions},
         80,
         "address       former                               version                              result       seconds",
         "001A7DDA7113  102 B0000102-with-a-long-build-name  110 B0000110                         upgraded        "
         "41.2"},
    };
    for (const Case& c : cases) {
        const std::string text = SummaryText(c.records, c.columns);
        // The text opens with a blank line, which sets the table apart from the log, and ends with
        // a newline.
        EXPECT_EQ(text, "\n" + c.header + "\n" + c.row + "\n") << c.columns;
    }
    // What the outputs print by default: 80 columns at most wherever the versions leave room.
    for (const std::string& line :
         {SummaryText({upgraded, RecordOf(B, RunStatus::Failed), RecordOf(C, RunStatus::Refused)})})
        for (size_t from = 0, end; from < line.size(); from = end + 1) {
            // Relies on the newline that ends the text: each search finds one, and the loop stops
            // once it is past the last.
            end = line.find('\n', from);
            EXPECT_LE(end - from, 80u) << line.substr(from, end - from);
        }
}

TEST(TerminalOutputTest, OneDeviceShowsTheProgressLineOfTheConsoleAlone) {
    FakeTerminal terminal, unit;
    auto out = MakeTerminalOutput(terminal.MakeConsole(), 1, 0, terminal.Clock());
    auto unitConsole = unit.MakeConsole();
    // Runs on the first terminal's clock, not its own, so that both sides work out the same speed
    // and time left.
    ProgressReport report(*unitConsole, [&] { return terminal.nowMs; });
    StartDownload(*out, A);
    report.SetStep(DOWNLOAD);
    report.SetRange(887);
    report.SetPosition(0);
    report.SetTransfer(888 * 32, 32);
    // Stops at 851, the last multiple of 37 below 887, so the download is still under way when the
    // log line arrives.
    for (uint32_t position = 0; position <= 887; position += 37) {
        terminal.nowMs += 250;
        out->Progress(A, position, 887);
        report.SetPosition(position);
        // With a single device the line is the bare report, without the address in front that
        // several devices get.
        ASSERT_EQ(terminal.screen.Rows().back(), report.StatusLine());
    }
    EXPECT_EQ(terminal.writes, unit.writes) << "the same bytes as the console's own progress line";
    out->Log(A, "10:00:09   Downloading data to device - Successful!");
    // The log text has no newline of its own here, unlike in the first test, and still takes
    // exactly one row.
    ASSERT_EQ(terminal.screen.Rows().size(), 2u);
    EXPECT_EQ(terminal.screen.Rows()[0], "001A7DDA7113  10:00:09   Downloading data to device - Successful!");
    EXPECT_EQ(terminal.screen.Rows()[1], report.StatusLine());
    out.reset();  // ended without a summary: the line is cleared all the same
    EXPECT_EQ(terminal.screen.Rows().size(), 2u);
    EXPECT_EQ(terminal.screen.Rows()[1], "");
}

TEST(TerminalOutputTest, AreaKeepsToTheTerminalsHeightAndWidth) {
    struct Case {
        // From the cases, two rows of the terminal stay out of the area and at least one line is
        // kept: 5 rows give 3 lines, 4 give 2, and 2 still give 1. When devices don't all fit, the
        // last line counts those not shown.
        size_t rows, devices, expectedLines;
        std::string last;
    } cases[] = {
        {0, 3, 3, "?             "},              // height unknown: every device
        {5, 3, 3, "?             "},              // room for three
        {4, 3, 2, "(2 more devices under way)"},  // room for two: the first, and a count
        {2, 3, 1, "(3 more devices under way)"},  // hardly any room
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        FakeTerminal terminal;
        auto out = MakeTerminalOutput(terminal.MakeConsole(40), c.devices, c.rows, terminal.Clock());
        for (const DeviceTag& device : {A, B, C}) StartDownload(*out, device);
        const std::vector<std::string> rows = terminal.screen.Rows();
        ASSERT_EQ(rows.size(), c.expectedLines);
        EXPECT_EQ(rows.back().substr(0, c.last.size()), c.last);
        // The last column stays free, so 39 characters are the most on a 40-column terminal.
        for (const std::string& row : rows) EXPECT_LT(row.size(), 40u) << row;
    }
}

TEST(TerminalOutputTest, RunsOfEmulatedDevicesEndWithTheTableAndNoProgressLeft) {
    // Reset here and again at the end, so that state of the process neither reaches this test from
    // others nor leaks out of it.
    ResetProcessState();
    demo::DemoOptions options;
    options.attach = false;
    std::shared_ptr<EmulatedRig> rig = demo::MakeDemoRig(options);
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    RunSettings settings;
    settings.firmwarePath = dir.File("new.hex");
    ASSERT_TRUE(rig->WriteHex(settings.firmwarePath));
    std::vector<demo::DemoDevice> devices;
    std::string error;
    // The second entry carries a fault, and its run is the one expected to fail below.
    ASSERT_TRUE(demo::ParseDemoDevices("type1-ss0000,type1-ss1000:fault=300", devices, error)) << error;
    for (const demo::DemoDevice& device : devices) demo::AttachDemoDevice(rig->platform, device);
    const DeviceCriteria criteria{demo::DEMO_VENDOR_ID, demo::DEMO_PRODUCT_ID, demo::DEMO_USAGE_PAGE, demo::DEMO_USAGE};
    std::vector<FoundDevice> found;
    ASSERT_TRUE(FindMatchingDevices(rig->platform, criteria, found));
    ASSERT_EQ(found.size(), 2u);

    FakeTerminal terminal;
    auto out = MakeTerminalOutput(terminal.MakeConsole(), found.size(), 0, terminal.Clock());
    const std::vector<RunRecord> records = RunDevices(rig->platform, criteria, found, RunKind::Upgrade, settings, *out);
    out->Summary(records);
    ASSERT_EQ(records.size(), 2u);

    // (How the two runs interleave is up to their threads.)
    bool transfer = false;
    // Searches the recorded writes, because the transfer figures are gone from the screen by the
    // end.
    for (const std::string& w : terminal.writes) transfer = transfer || w.find(" KiB of ") != std::string::npos;
    EXPECT_TRUE(transfer);
    const std::vector<std::string> rows = terminal.screen.Rows();
    ASSERT_GT(rows.size(), 20u);
    EXPECT_EQ(rows.back(), "");
    // The last row is the cursor's, so the two records are the third and second from the end, in
    // the order the devices were listed.
    EXPECT_NE(rows[rows.size() - 3].find(" upgraded "), std::string::npos) << rows[rows.size() - 3];
    EXPECT_NE(rows[rows.size() - 2].find(" failed "), std::string::npos) << rows[rows.size() - 2];
    // Leaves out the last five rows: the blank line, the header, two records and the cursor's row.
    // Adding to i avoids an unsigned subtraction that could wrap.
    for (size_t i = 0; i + 5 < rows.size(); ++i) {
        EXPECT_TRUE(rows[i].rfind("001A7DDA7113  ", 0) == 0 || rows[i].rfind("001A7DDA7114  ", 0) == 0) << rows[i];
        EXPECT_EQ(rows[i].find("[#"), std::string::npos) << "a progress line left in the log: " << rows[i];
    }
    ResetProcessState();
}

}  // namespace
}  // namespace kestrove::cli

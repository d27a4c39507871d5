// SPDX-License-Identifier: MIT
// kestrove-cli's console and progress report on a fake terminal: a writer that keeps every write and a
// clock the test moves.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/output/console.h"
#include "cli/output/progress_report.h"

namespace kestrove::cli {
namespace {

// Checks what reaches a terminal or a pipe as a report's step, range, position and transfer
// change. A ProgressReport builds its text from those values and the clock and shows it through a
// Console, whose writer appends the bytes to a FakeTerminal. The tests then compare the recorded
// writes, or the report's own StatusLine(), with the expected text. The order of calls matters: a
// transfer is set after its step, because a new step ends the transfer before it, and the clock is
// moved before the position whose rate is checked.
constexpr const char* ERASE = "\r\033[K";

struct FakeTerminal {
    std::vector<std::string> writes;
    uint64_t nowMs = 0;
    // The lambda holds a pointer to this object, as the one from Clock() does, so a FakeTerminal
    // has to outlive the Console and report built on it and must stay in place. The tests declare
    // it first, so it is destroyed last.
    Console::Writer Writer() {
        return [this](const std::string& bytes) { writes.push_back(bytes); };
    }
    ProgressReport::Clock Clock() {
        return [this] { return nowMs; };
    }
    // The texts drawn as the status line, in order.
    std::vector<std::string> Draws() const {
        // ERASE is 4 bytes long (return, escape, bracket, K), hence the 4 in the filter and in the
        // cut. A bare erase and a write that ends in a line feed are left out, so printed lines do
        // not count as draws.
        std::vector<std::string> draws;
        for (const std::string& w : writes)
            if (w.rfind(ERASE, 0) == 0 && w.size() > 4 && w.back() != '\n') draws.push_back(w.substr(4));
        return draws;
    }
    std::string All() const {
        std::string all;
        for (const std::string& w : writes) all += w;
        return all;
    }
};

const std::string DOWNLOAD = "Step 3 of 6: Downloading data to device";

// Blocks of 32 bytes make the sums easy to follow: 888 * 32 = 28416 bytes, or 27.75 KiB, shown as
// 27.8. After 5 s at position 444, 14208 bytes are done, which gives 2841.6 B/s (2.8 KiB/s) and 5
// s for the other half. After 400 s at position 100, 3200 bytes give 8 B/s, and the remaining
// 25216 bytes need 3152 s, or 52:32.
TEST(ProgressReportTest, TransferLineShowsBytesDoneOfBytesToMoveRateAndTimeLeftFirst) {
    struct Case {
        uint64_t elapsedMs;
        uint32_t position;
        std::string figures;
    } cases[] = {
        {0, 0, "  0%  0 B of 27.8 KiB  ["},
        {900, 10, "  1%  320 B of 27.8 KiB  ["},  // too early for a rate
        {5000, 444, " 50%  13.9 KiB of 27.8 KiB  2.8 KiB/s  0:05 left  ["},
        {10000, 888, "100%  27.8 KiB of 27.8 KiB  2.8 KiB/s  0:00 left  ["},
        {10000, 900, "100%  27.8 KiB of 27.8 KiB  2.8 KiB/s  0:00 left  ["},  // past the end: held there
        {400000, 100, " 11%  3.1 KiB of 27.8 KiB  8 B/s  52:32 left  ["},
    };
    for (const Case& c : cases) {
        FakeTerminal terminal;
        Console console(terminal.Writer(), true, 0);
        ProgressReport report(console, terminal.Clock());
        // The clock jumps after the report is built, so a rate measured from construction instead
        // of from SetTransfer would come out far too low: about 14 B/s instead of 2.8 KiB/s in the
        // 5 s case.
        terminal.nowMs = 1000000;
        report.SetStep(DOWNLOAD);
        // The range ends at 887 while the transfer has 888 blocks, so 100% at position 888 must
        // come from the bytes.
        report.SetRange(887);
        report.SetPosition(0);
        report.SetTransfer(888 * 32, 32);
        terminal.nowMs += c.elapsedMs;
        report.SetPosition(c.position);
        const std::string line = report.StatusLine();
        EXPECT_EQ(line.substr(0, c.figures.size()), c.figures) << c.elapsedMs << " ms";
        // Stops before the subtraction below, which would wrap around for a line shorter than the
        // step and make substr throw.
        ASSERT_GE(line.size(), DOWNLOAD.size()) << line;
        EXPECT_EQ(line.substr(line.size() - DOWNLOAD.size()), DOWNLOAD) << line;
        ASSERT_FALSE(terminal.Draws().empty());
        EXPECT_EQ(terminal.Draws().back(), line);
    }
}

// The bar has 30 cells here, so 300 of 1000 fills 9 of them. The clock stays at 0, which is why
// the transfer line carries no rate or time left.
TEST(ProgressReportTest, BarAndPercentFollowTheBytesDuringATransferAndTheRangeOtherwise) {
    FakeTerminal terminal;
    Console console(terminal.Writer(), true, 0);
    ProgressReport report(console, terminal.Clock());
    report.SetStep("Step 1 of 6: Connecting to device");
    report.SetRange(1000);
    report.SetPosition(300);
    EXPECT_EQ(report.StatusLine(), " 30%  [#########.....................]  Step 1 of 6: Connecting to device");
    report.SetStep("Step 4 of 6: Verifying data...");
    report.SetPosition(0);
    report.SetTransfer(100 * 32, 32);  // more positions than the bar's range of 1000 / 32 blocks
    report.SetPosition(50);
    EXPECT_EQ(report.StatusLine().substr(0, 38), " 50%  1.6 KiB of 3.1 KiB  [###########");
    // Range and position outlive the step: position 50 was 50% of 100 blocks and is now 5% of the
    // range of 1000, which fills one cell of 30.
    report.SetStep("Step 5 of 6: Updating data");  // a new step ends the transfer
    EXPECT_EQ(report.StatusLine(), "  5%  [#.............................]  Step 5 of 6: Updating data");
}

// What a terminal of each width shows of a download under way: at 80 columns and more every figure, the
// step cut at its end; at 40 the figures in their short form.
TEST(ProgressReportTest, FiguresComeFirstAndStayVisibleAtEachWidth) {
    struct Case {
        // The last column stays free, so a line has at most width - 1 characters. The figures take
        // 48, which at 120 columns leaves room for a bar of 26 cells and the whole step, 119 in
        // all. At 80 the bar goes and 29 characters of the step remain.
        size_t width;
        std::string shown;
    } cases[] = {
        {200, " 50%  13.9 KiB of 27.8 KiB  2.8 KiB/s  0:05 left  [###############...............]  " + DOWNLOAD},
        {120, " 50%  13.9 KiB of 27.8 KiB  2.8 KiB/s  0:05 left  [#############.............]  " + DOWNLOAD},
        {80, " 50%  13.9 KiB of 27.8 KiB  2.8 KiB/s  0:05 left  Step 3 of 6: Downloading data"},
        {60, " 50%  13.9 KiB of 27.8 KiB  2.8 KiB/s  0:05 left  Step 3 of"},
        {40, "50% 13.9/27.8 KiB 2.8 KiB/s 0:05 left"},
        {30, "50% 13.9/27.8 KiB 2.8 KiB/s 0"},  // narrower than the figures: cut like any line
    };
    for (const Case& c : cases) {
        FakeTerminal terminal;
        Console console(terminal.Writer(), true, c.width);
        ProgressReport report(console, terminal.Clock());
        terminal.nowMs = 1000000;
        report.SetStep(DOWNLOAD);
        report.SetRange(887);
        report.SetTransfer(888 * 32, 32);
        terminal.nowMs += 5000;
        report.SetPosition(444);
        ASSERT_FALSE(terminal.Draws().empty());
        EXPECT_EQ(terminal.Draws().back(), c.shown) << c.width << " columns";
        EXPECT_LT(terminal.Draws().back().size(), c.width);
    }
}

// Redraws are tied to the text, not to the calls. Above 1 KiB the byte figure moves by 0.1 KiB, or
// 102.4 bytes, so several blocks of 32 bytes share one text unless the percentage, rate or time
// changes.
TEST(ProgressReportTest, TerminalRedrawsOnlyWhenWhatItShowsChanges) {
    FakeTerminal terminal;
    Console console(terminal.Writer(), true, 0);
    ProgressReport report(console, terminal.Clock());
    report.SetStep(DOWNLOAD);
    report.SetStep(DOWNLOAD);
    report.SetRange(887);
    report.SetPosition(0);
    report.SetTransfer(888 * 32, 32);
    for (uint32_t position = 0; position <= 888; ++position) {
        terminal.nowMs += 12;
        report.SetPosition(position);
        report.SetPosition(position);  // the same position again
    }
    const std::vector<std::string> draws = terminal.Draws();
    ASSERT_FALSE(draws.empty());
    for (size_t i = 1; i < draws.size(); ++i) EXPECT_NE(draws[i], draws[i - 1]) << "drawn twice: " << draws[i];
    // Draws() filters the writes, so equal counts prove that no bare erase or printed line slipped
    // in between.
    EXPECT_EQ(draws.size(), terminal.writes.size());  // nothing written but the draws
    // KiB with one decimal: far fewer redraws than blocks.
    EXPECT_LT(draws.size(), 400u);
    EXPECT_NE(draws.back().find("27.8 KiB of 27.8 KiB"), std::string::npos) << draws.back();
}

TEST(ProgressReportTest, PipeGetsAStepLineAndTenthsWithoutEscapesOrTransferFigures) {
    FakeTerminal pipe;
    Console console(pipe.Writer(), false, 0);
    ProgressReport report(console, pipe.Clock());
    report.SetStep(DOWNLOAD);
    report.SetRange(887);
    report.SetPosition(0);
    report.SetTransfer(888 * 32, 32);
    for (uint32_t position = 0; position <= 888; ++position) {
        pipe.nowMs += 12;
        report.SetPosition(position);
    }
    report.SetStep("Status");
    // One line for the step and ten for 10% to 100%. The start at 0% adds none, and neither does
    // the "Status" step, since the 100% line is still the last.
    ASSERT_EQ(pipe.writes.size(), 11u);
    EXPECT_EQ(pipe.writes.front(), "-- " + DOWNLOAD + "\n");
    EXPECT_EQ(pipe.writes.back(), "-- progress 100%\n");
    EXPECT_EQ(pipe.All().find('\033'), std::string::npos);
    EXPECT_EQ(pipe.All().find("KiB"), std::string::npos);
}

// A printed line replaces the shown status, which is then drawn again below it. ClearStatus takes
// the status off the screen but does not forget it: "after" brings "working" back. A line that
// already ends in a feed gets no second one.
TEST(ConsoleTest, LinesPushTheStatusLineDownAndClearingLeavesNothingBehind) {
    FakeTerminal terminal;
    Console console(terminal.Writer(), true, 0);
    console.ShowStatus("working");
    console.PrintLine("a line");
    console.PrintLine("ends in a feed\n");
    console.ClearStatus();
    console.ClearStatus();  // nothing more to clear
    console.PrintLine("after");
    EXPECT_EQ(terminal.All(), std::string(ERASE) + "working" + ERASE + "a line\n" + ERASE + "working" + ERASE +
                                  "ends in a feed\n" + ERASE + "working" + ERASE + "after\n" + ERASE + "working");
    // An empty status takes away the shown one, so the last write is the erase alone.
    console.ShowStatus("");
    EXPECT_EQ(terminal.writes.back(), ERASE);
}

// In the last case the limit is 7, and a cut after 7 bytes would fall between \xC3 and \xA9, so
// the text ends after "abcdef".
TEST(ConsoleTest, StatusLineIsCutToTheTerminalWidthOnWholeCharacters) {
    struct Case {
        size_t width;
        std::string text, shown;
    } cases[] = {
        {0, std::string(300, 'x'), std::string(300, 'x')},  // width unknown: as it is
        {20, std::string(19, 'x'), std::string(19, 'x')},
        {20, std::string(20, 'x'), std::string(19, 'x')},  // the last column stays free
        {8, "abcdef\xC3\xA9z", "abcdef"},                  // a two-byte character is not split
    };
    for (const Case& c : cases) {
        FakeTerminal terminal;
        Console console(terminal.Writer(), true, c.width);
        console.ShowStatus(c.text);
        ASSERT_EQ(terminal.Draws().size(), 1u);
        EXPECT_EQ(terminal.Draws()[0], c.shown) << "width " << c.width;
        console.ShowStatus(c.text + "more");  // the same once cut: not drawn again
        // With a width, the added text lies past the cut and the visible line stays the same.
        // Width 0 cuts nothing, so the longer text is a second draw.
        EXPECT_EQ(terminal.Draws().size(), c.width ? 1u : 2u);
    }
}

// Hours appear only when needed: 3723 s is 1 h, 2 min and 3 s. Sizes change unit at 1024 and then
// keep one decimal, so 1572864 / 1048576 gives 1.5 MiB.
TEST(ProgressTextTest, DurationsAndSizes) {
    EXPECT_EQ(DurationText(0), "0:00");
    EXPECT_EQ(DurationText(7), "0:07");
    EXPECT_EQ(DurationText(750), "12:30");
    EXPECT_EQ(DurationText(3723), "1:02:03");
    EXPECT_EQ(ByteText(0), "0 B");
    EXPECT_EQ(ByteText(1023), "1023 B");
    EXPECT_EQ(ByteText(1024), "1.0 KiB");
    EXPECT_EQ(ByteText(28416), "27.8 KiB");
    EXPECT_EQ(ByteText(1572864), "1.5 MiB");
}

}  // namespace
}  // namespace kestrove::cli

// SPDX-License-Identifier: MIT
// The operating-system layer's console half on Windows: stop requests from a real Ctrl-C that
// GenerateConsoleCtrlEvent delivers, the ending of the programs that end at once, and the console as a
// terminal. Each test gives its process a console of its own, so a Ctrl-C reaches this process alone (under
// Wine a console without a window).
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "os/stop_requests.h"
#include "os/terminal.h"
#include "os/waitable_event.h"
#include "tests/support/temp_dir.h"

namespace kestrove {
namespace {

// Longer than any delivery takes; a Ctrl-C that never arrives fails the test when it runs out.
constexpr uint32_t DELIVERY_LIMIT_MS = 60000;

bool OwnConsole() {
    FreeConsole();
    return AllocConsole() != 0;
}

// The handler below every other one in the test: it takes what reaches it, so no Ctrl-C ends the test.
WaitableEvent* fallbackTaken = nullptr;
BOOL WINAPI Fallback(DWORD) {
    if (fallbackTaken) fallbackTaken->Set();
    return TRUE;
}

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(OwnConsole());
        fallbackTaken = &fallback_;
        ASSERT_TRUE(SetConsoleCtrlHandler(Fallback, TRUE));
    }
    void TearDown() override {
        SetConsoleCtrlHandler(Fallback, FALSE);
        fallbackTaken = nullptr;
    }
    WaitableEvent fallback_;
};

TEST_F(ConsoleTest, CtrlCSetsTheStopRequestsAndTheFormerHandlingComesBack) {
    std::atomic<int> first{0}, taken{99};
    {
        StopRequests requests({&first, &taken});
        EXPECT_EQ(requests.Received(), 0);
        ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
        ASSERT_TRUE(WaitForWaitable(requests.Waitable(), DELIVERY_LIMIT_MS));
        EXPECT_EQ(requests.Received(), STOP_CTRL_C);
        EXPECT_EQ(first.load(), STOP_CTRL_C);
        EXPECT_EQ(taken.load(), 99) << "a target already set keeps its value";
        EXPECT_FALSE(WaitForWaitable(fallback_.Waitable(), 0)) << "the stop requests answered it";
    }
    first = 0;
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    ASSERT_TRUE(WaitForWaitable(fallback_.Waitable(), DELIVERY_LIMIT_MS));
    EXPECT_EQ(first.load(), 0);
}

TEST_F(ConsoleTest, ANewStopRequestsStartsWithNoneReceived) {
    std::atomic<int> before{0}, after{0};
    {
        StopRequests requests({&before});
        ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
        ASSERT_TRUE(WaitForWaitable(requests.Waitable(), DELIVERY_LIMIT_MS));
    }
    StopRequests requests({});
    EXPECT_EQ(requests.Received(), 0);
    EXPECT_FALSE(WaitForWaitable(requests.Waitable(), 0));
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    ASSERT_TRUE(WaitForWaitable(requests.Waitable(), DELIVERY_LIMIT_MS));
    requests.SetTargets({&after});
    EXPECT_EQ(after.load(), STOP_CTRL_C) << "set at once on new targets";
    EXPECT_EQ(before.load(), STOP_CTRL_C);
}

// Wine 8 refuses to generate Ctrl-Break for the console's processes; Windows delivers it.
TEST_F(ConsoleTest, CtrlBreakIsAStopRequestOfItsOwn) {
    std::atomic<int> target{0};
    StopRequests requests({&target});
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) GTEST_SKIP() << "this system does not generate Ctrl-Break";
    ASSERT_TRUE(WaitForWaitable(requests.Waitable(), DELIVERY_LIMIT_MS));
    EXPECT_EQ(target.load(), STOP_CTRL_BREAK);
}

// In a child process (a death test): a Ctrl-C after EndAtOnceOnStopRequests writes the clearing of a
// redrawn area of `lines` lines to the file, then ends the process with 130.
void EndAtOnceChild(const std::string& written, size_t lines) {
    if (!OwnConsole()) std::exit(1);
    std::FILE* terminal = _wfopen(std::filesystem::u8path(written).c_str(), L"wb");
    if (!terminal) std::exit(2);
    SetRedrawnTerminal(terminal);
    SetRedrawnLines(lines);
    EndAtOnceOnStopRequests();
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) std::exit(3);
    WaitableEvent never;
    WaitForWaitable(never.Waitable(), DELIVERY_LIMIT_MS);
    std::exit(4);  // not ended
}

// The death test's child runs this test from its start again: it takes the parent's folder from the
// environment instead of making one of its own.
constexpr const char* FOLDER_VARIABLE = "KESTROVE_TEST_END_AT_ONCE_FOLDER";

TEST(EndAtOnce, CtrlCClearsTheRedrawnAreaAndEndsTheProcessWith130) {
    const char* inherited = std::getenv(FOLDER_VARIABLE);
    std::unique_ptr<TempDir> dir;
    if (!inherited) {
        dir = std::make_unique<TempDir>();
        ASSERT_TRUE(dir->Ok());
        ASSERT_TRUE(SetEnvironmentVariableA(FOLDER_VARIABLE, dir->Path().c_str()));
        _putenv_s(FOLDER_VARIABLE, dir->Path().c_str());
    }
    const std::string folder = inherited ? inherited : dir->Path();
    const struct {
        size_t lines;
        std::string written;
    } cases[] = {{1, "\r\033[K"}, {3, "\033[2A\r\033[J"}};
    for (const auto& c : cases) {
        const std::string file = folder + "/terminal-" + std::to_string(c.lines);
        EXPECT_EXIT(EndAtOnceChild(file, c.lines), ::testing::ExitedWithCode(StopExitStatus(STOP_CTRL_C)), "");
        EXPECT_EQ(TempDir::Read(file), c.written) << c.lines << " lines";
    }
    _putenv_s(FOLDER_VARIABLE, "");
    SetEnvironmentVariableA(FOLDER_VARIABLE, nullptr);
}

// The process's own console. Wine gives a screen buffer only to a console on a terminal (run from one, or
// under script(1)); a console without a window or terminal has none, and this is skipped.
TEST(Terminal, TheConsoleIsATerminalWithASizeAndTakesEscapeSequences) {
    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no console";
    DWORD before = 0;
    if (!GetConsoleMode(console, &before)) {
        CloseHandle(console);
        GTEST_SKIP() << "the console has no screen buffer (error " << GetLastError() << ")";
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(console), 0);
    ASSERT_GE(fd, 0);
    std::FILE* out = _fdopen(fd, "w");
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(IsTerminal(out));
    const TerminalSize size = SizeOfTerminal(out);
    EXPECT_GT(size.columns, 0u);
    EXPECT_GT(size.rows, 0u);
    ASSERT_TRUE(EnableRedrawing(out));
    DWORD mode = 0;
    ASSERT_TRUE(GetConsoleMode(console, &mode));
    EXPECT_TRUE(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    SetConsoleMode(console, before);
    std::fclose(out);
}

// _isatty() takes the NUL device for a terminal; a program writing to NUL must not redraw lines there.
TEST(Terminal, TheNulDeviceIsNoTerminal) {
    std::FILE* nul = _wfopen(L"NUL", L"w");
    ASSERT_NE(nul, nullptr);
    EXPECT_FALSE(IsTerminal(nul));
    EXPECT_EQ(SizeOfTerminal(nul).columns, 0u);
    EXPECT_FALSE(EnableRedrawing(nul));
    std::fclose(nul);
}

}  // namespace
}  // namespace kestrove

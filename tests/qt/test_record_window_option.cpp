// SPDX-License-Identifier: MIT
// kestrove --record FILE: the option is taken out of the command line before Qt sees it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/window_recording.h"
#include "tests/support/temp_dir.h"

namespace kestrove {
namespace {

// Tests the record option in two parts: its removal from the argument vector, and the file it
// names. The first part runs a table of command lines through TakeRecordOption and compares the
// result, the path and the words left. The second offers CanRecordTo a link, a FIFO, a missing
// folder and a free name, then lets WindowRecording finish on the link and on an existing file.
TEST(WindowRecordOption, IsTakenOutOfTheCommandLine) {
    struct Case {
        std::vector<std::string> words;
        bool ok;
        std::string path;
        std::vector<std::string> left;
    } cases[] = {
        {{"kestrove"}, true, "", {"kestrove"}},
        {{"kestrove", "--record", "a.json"}, true, "a.json", {"kestrove"}},
        {{"kestrove", "-platform", "offscreen", "--record=b.json"},
         true,
         "b.json",
         {"kestrove", "-platform", "offscreen"}},
        {{"kestrove", "--record", "c.json", "-style", "x"}, true, "c.json", {"kestrove", "-style", "x"}},
        {{"kestrove", "--record"}, false, "", {}},
        {{"kestrove", "--record="}, false, "", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = c.words;
        std::vector<char*> argv;
        // The pointers lead into the strings of words, a fresh copy for each case, so words must
        // not grow or go away while argv is in use.
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        int argc = static_cast<int>(words.size());
        std::string path, error;
        const bool ok = TakeRecordOption(argc, argv.data(), path, error);
        ASSERT_EQ(ok, c.ok) << c.words.back();
        // A refused command line only has to give an error text; its path and remaining words are
        // not compared.
        if (!ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(path, c.path);
        // argc is read after the call: "kestrove --record a.json" goes in as 3 words and must come
        // back as 1.
        std::vector<std::string> left(argv.begin(), argv.begin() + argc);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(argv[argc], nullptr);
    }
}

// The window's recording goes where a command line's would: checked before the window opens, never
// through a symbolic link, and replacing the previous recording in one step.
TEST(WindowRecordFile, IsCheckedFirstAndNeverWrittenThroughALink) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string victim = dir.Write("victim", "another user's file\n");
    ASSERT_EQ(symlink(victim.c_str(), dir.File("planted.json").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.File("fifo.json").c_str(), 0600), 0);
    std::string error;
    EXPECT_FALSE(CanRecordTo(dir.File("planted.json"), error));
    EXPECT_NE(error.find("a symbolic link"), std::string::npos) << error;
    EXPECT_FALSE(CanRecordTo(dir.File("fifo.json"), error));
    EXPECT_NE(error.find("a FIFO"), std::string::npos) << error;
    // The folder "no" is never created, so there is nowhere to put the file.
    EXPECT_FALSE(CanRecordTo(dir.File("no/such.json"), error));
    EXPECT_TRUE(CanRecordTo(dir.File("new.json"), error)) << error;

    std::vector<std::string> words = {"kestrove"};
    std::vector<char*> argv = {words[0].data(), nullptr};
    // The status handed in is 0, so the 1 that comes back can only report the recording's own
    // failure. Reading the victim next shows that nothing was written through the link.
    EXPECT_EQ(WindowRecording(dir.File("planted.json"), 1, argv.data()).Finish(0), 1);
    EXPECT_EQ(TempDir::Read(victim), "another user's file\n");
    dir.Write("kept.json", "the previous recording\n");
    EXPECT_EQ(WindowRecording(dir.File("kept.json"), 1, argv.data()).Finish(0), 0);
    EXPECT_NE(TempDir::Read(dir.File("kept.json")).find("\"program\": \"kestrove\""), std::string::npos);
}

}  // namespace
}  // namespace kestrove

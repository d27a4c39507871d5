// SPDX-License-Identifier: MIT
// kestrove --record FILE: the option is taken out of the command line before Qt sees it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/window_recording.h"

namespace kestrove {
namespace {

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
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        int argc = static_cast<int>(words.size());
        std::string path, error;
        const bool ok = TakeRecordOption(argc, argv.data(), path, error);
        ASSERT_EQ(ok, c.ok) << c.words.back();
        if (!ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(path, c.path);
        std::vector<std::string> left(argv.begin(), argv.begin() + argc);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(argv[argc], nullptr);
    }
}

}  // namespace
}  // namespace kestrove

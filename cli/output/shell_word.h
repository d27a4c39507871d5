// SPDX-License-Identifier: MIT
// A path or a value printed so that it can be pasted back into a shell command line.
#pragma once

#include <string>

namespace kestrove::cli {

// text as one word of a shell command line: as it is when it holds only characters no shell treats
// specially, otherwise in single quotes ("'/dev/hidraw1#HID#vid_0a5c&pid_4502&col02'", a quote as '\'').
std::string ShellWord(const std::string& text);

}  // namespace kestrove::cli

// SPDX-License-Identifier: MIT
// A Windows error code as the problem texts of the program give it: the errors a user meets with files
// in the same words as on POSIX ("No such file or directory"), the rest in the system's own words.
#pragma once

#include <cstdint>
#include <string>

namespace kestrove {

std::string SystemErrorText(uint32_t error);

}  // namespace kestrove

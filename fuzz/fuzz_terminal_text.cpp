// SPDX-License-Identifier: MIT
// libFuzzer target: any bytes as a device's text on its way to a terminal. What comes out has no
// control byte, is valid UTF-8 (it passes unchanged a second time) and is never longer.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "io/terminal_text.h"

using namespace kestrove;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    const std::string out = TerminalSafe(in);
    if (out.size() > in.size()) std::abort();
    if (TerminalSafe(out) != out) std::abort();
    for (size_t i = 0; i < out.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        if (c < 0x20 || c == 0x7F) std::abort();
        if (c == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) <= 0x9F) std::abort();
    }
    return 0;
}

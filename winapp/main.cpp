// SPDX-License-Identifier: MIT
// The Kestrove program on Windows, on the machine's own HID devices.
#include <cstdio>
#include <cstring>
#include <memory>

#include "hid/windows/windows_hid_platform.h"
#include "kestrove_version.h"
#include "winapp/app.h"

namespace {

const char* const HELP =
    "Usage: kestrove [OPTIONS]\n"
    "Upgrades the firmware of the Bluetooth HID device named in setting.ini from an Intel HEX file, in a\n"
    "window. Only one copy runs per user.\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this help and exit\n"
    "  --version      print the program's version and exit\n";

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const bool version = !std::strcmp(argv[i], "--version");
        if (!version && std::strcmp(argv[i], "--help") && std::strcmp(argv[i], "-h")) {
            kestrove::winapp::UseParentConsole();
            std::fprintf(stderr, "kestrove: unknown option '%s'\n%s", argv[i], HELP);
            return 2;
        }
        kestrove::winapp::UseParentConsole();
        if (version)
            std::printf("kestrove %s\n", KESTROVE_VERSION);
        else
            std::fputs(HELP, stdout);
        return 0;
    }
    return kestrove::winapp::CKestroveApp([] { return std::make_unique<kestrove::winhid::WindowsHidPlatform>(); })
        .Run();
}

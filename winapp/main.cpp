// SPDX-License-Identifier: MIT
// The Kestrove program on Windows, on the machine's own HID devices.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "hid/windows/windows_hid_platform.h"
#include "kestrove_version.h"
#include "os/program_arguments.h"
#include "os/windows/utf16.h"
#include "winapp/app.h"

namespace {

const char* const HELP =
    "Usage: kestrove [OPTIONS] [FILE.hex]\n"
    "Upgrades the firmware of the Bluetooth HID device named in setting.ini from an Intel HEX file, in a\n"
    "window. FILE.hex (a file dropped on the program, or opened with it) goes into the window's file field.\n"
    "Only one copy runs per user.\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this help and exit\n"
    "  --version      print the program's version and exit\n";

// A program without a console shows what the user must see in a message box, and on the console it was
// started from, where there is one.
int Refuse(const std::string& text) {
    kestrove::winapp::UseParentConsole();
    std::fputs(text.c_str(), stderr);
    MessageBoxW(nullptr, kestrove::Utf16(text).c_str(), L"Kestrove", MB_OK | MB_ICONERROR);
    return 2;
}

// The full path of a file named on the command line.
std::wstring FullPath(const std::string& path) {
    const std::wstring wide = kestrove::Utf16(path);
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return wide;
    std::wstring full(size, L'\0');
    full.resize(GetFullPathNameW(wide.c_str(), size, full.data(), nullptr));
    return full;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = kestrove::ProgramArguments(argc, argv);
    std::wstring firmwareFile;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--version" || argument == "--help" || argument == "-h") {
            kestrove::winapp::UseParentConsole();
            if (argument == "--version")
                std::printf("kestrove %s\n", KESTROVE_VERSION);
            else
                std::fputs(HELP, stdout);
            return 0;
        }
        if (argument.empty() || argument[0] == '-')
            return Refuse("kestrove: unknown option '" + argument + "'\n" + HELP);
        if (!firmwareFile.empty()) return Refuse(std::string("kestrove: one firmware file at most\n") + HELP);
        firmwareFile = FullPath(argument);
    }
    kestrove::winapp::CKestroveApp app([] { return std::make_unique<kestrove::winhid::WindowsHidPlatform>(); });
    app.ChooseFirmwareFile(firmwareFile);
    return app.Run();
}

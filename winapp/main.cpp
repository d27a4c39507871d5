// SPDX-License-Identifier: MIT
// The Kestrove program on Windows, on the machine's own HID devices.
#include <windows.h>

#include <cstdio>
#include <memory>

#include "hid/windows/windows_hid_platform.h"
#include "kestrove_version.h"
#include "winapp/app.h"
#include "winapp/command_line.h"

// Reads the command line before the app object is built, so a refusal, the version and help each
// return from the switch without one. A window request leaves the switch, hands over the file's
// path, which is empty when none was named, and then runs the app, whose result becomes the
// process's status.
int main() {
    using kestrove::winapp::WindowCommandLine;
    const WindowCommandLine line = kestrove::winapp::ReadWindowCommandLine(GetCommandLineW());
    switch (line.ask) {
        case WindowCommandLine::Ask::Refusal: return kestrove::winapp::ShowRefusal(line.refusal);
        case WindowCommandLine::Ask::Version:
            kestrove::winapp::UseParentConsole();
            std::printf("kestrove %s\n", KESTROVE_VERSION);
            return 0;
        case WindowCommandLine::Ask::Help:
            kestrove::winapp::UseParentConsole();
            std::fputs(kestrove::winapp::WINDOW_HELP, stdout);
            return 0;
        case WindowCommandLine::Ask::Window: break;
    }
    kestrove::winapp::CKestroveApp app([] { return std::make_unique<kestrove::winhid::WindowsHidPlatform>(); });
    app.ChooseFirmwareFile(line.firmwareFile);
    return app.Run();
}

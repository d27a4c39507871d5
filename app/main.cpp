// SPDX-License-Identifier: MIT
// The Kestrove program on the machine's own HID devices.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/window_recording.h"
#include "hid/linux/linux_hid_platform.h"
#include "kestrove_version.h"

namespace {

const char* const HELP =
    "Usage: kestrove [OPTIONS]\n"
    "Upgrades the firmware of the Bluetooth HID device named in setting.ini from an Intel HEX file, in a\n"
    "window. Only one copy runs per user.\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this help and exit\n"
    "  --version      print the program's version and exit\n"
    "  --record FILE  keep every call to the HID devices in FILE (JSON): their paths, ids, names, Bluetooth\n"
    "                 addresses and every report; `kestrove-cli replay FILE --list` shows it\n"
    "Qt's own options (such as -platform NAME) are accepted as well.\n";

// --help and --version are answered before any lock or window, so they work without a display.
bool AnswerInformationOption(int argc, char** argv) {
    // Every argument is looked at, even one that follows another option, and the first match wins:
    // "--version --help" prints only the version.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("kestrove %s\n", KESTROVE_VERSION);
            return true;
        }
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(HELP, stdout);
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (AnswerInformationOption(argc, argv)) return 0;
    std::string recordPath, error;
    // The path is tested only when one was given. Either failure ends the program with status 2
    // before the lock is taken or a window is built.
    if (!kestrove::TakeRecordOption(argc, argv, recordPath, error) ||
        (!recordPath.empty() && !kestrove::CanRecordTo(recordPath, error))) {
        std::fprintf(stderr, "kestrove: %s\n", error.c_str());
        return 2;
    }
    // Nothing is created here. Run() calls the factory after the lock check and once the Qt
    // application exists, so a second copy that ends at the lock never builds a platform.
    kestrove::CKestroveApp::PlatformFactory make = [] {
        return std::make_unique<kestrove::hidraw::LinuxHidPlatform>();
    };
    if (recordPath.empty()) return kestrove::CKestroveApp(make).Run(argc, argv);
    kestrove::WindowRecording recording(recordPath, argc, argv);
    // The application object is a temporary: it and the platform made inside Run() are gone before
    // Finish() is called, while the recording outlives both.
    const int status = kestrove::CKestroveApp(recording.Wrap(make)).Run(argc, argv);
    // Run() itself returns 0 in every case, so any other exit status here comes from Finish().
    return recording.Finish(status);
}

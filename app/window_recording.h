// SPDX-License-Identifier: MIT
// kestrove --record FILE: every call the window and its workers make to the HID platform is kept, and
// written to FILE as a recording when the program ends (kestrove-cli replay FILE --list shows it).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "record/recording.h"
#include "record/recording_platform.h"

namespace kestrove {

// Takes --record FILE or --record=FILE out of argv. False with error set when FILE is missing.
bool TakeRecordOption(int& argc, char** argv, std::string& path, std::string& error);

// Whether FILE can take the recording (checked before the window opens): its folder exists and may be
// written, and the name is no symbolic link, folder, FIFO or device. False with error set.
bool CanRecordTo(const std::string& path, std::string& error);

class WindowRecording {
public:
    WindowRecording(std::string path, int argc, char** argv);
    // A factory whose platforms are recorded.
    CKestroveApp::PlatformFactory Wrap(CKestroveApp::PlatformFactory make);
    // Writes the file (a new file renamed into place: FILE holds the previous recording or the whole new
    // one); a line on standard error says where, or why not. Returns status, or 1 when the file could not
    // be written.
    int Finish(int status);

private:
    std::string path_;
    record::Recording recording_;
    std::shared_ptr<record::OperationLog> log_;
};

}  // namespace kestrove

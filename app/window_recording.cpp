// SPDX-License-Identifier: MIT
#include "app/window_recording.h"

#include <cstdio>
#include <cstring>

#include "io/written_file.h"
#include "kestrove_version.h"
#include "settings/settings.h"
#include "shell/process_state.h"

namespace kestrove {

// The option is cut out of argv in place, so code that reads the arguments afterwards does not
// meet it. If it is given twice, the last path wins; if it is absent, path stays as it was and the
// result is still true.
bool TakeRecordOption(int& argc, char** argv, std::string& path, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        int taken = 0;
        if (!std::strcmp(argv[i], "--record")) {
            if (i + 1 >= argc) {
                error = "--record needs a FILE";
                return false;
            }
            path = argv[i + 1];
            taken = 2;
        } else if (!std::strncmp(argv[i], "--record=", 9)) {
            path = argv[i] + 9;
            taken = 1;
        }
        if (!taken) continue;
        if (path.empty()) {
            error = "--record needs a FILE";
            return false;
        }
        // With argc 4 and the option and its file at 1 and 2, argv[3] moves to 1 and the null to
        // 2, leaving argc 2.
        for (int j = i; j + taken <= argc; ++j) argv[j] = argv[j + taken];  // argv[argc] (null) moves too
        argc -= taken;
        // Slot i now holds the argument that followed, so the loop must look at it again.
        --i;
    }
    return true;
}

bool CanRecordTo(const std::string& path, std::string& error) {
    std::string problem;
    if (CheckWrittenFile(path, WriteKind::Replace, problem)) return true;
    error = "the recording cannot be written to " + path + ": " + problem;
    return false;
}

WindowRecording::WindowRecording(std::string path, int argc, char** argv)
    : path_(std::move(path)), log_(std::make_shared<record::OperationLog>()) {
    recording_.program = "kestrove";
    recording_.programVersion = KESTROVE_VERSION;
    recording_.recordedAt = record::UtcNowText();
    // Skips the program name; argc must be at least 1 for this range to be valid.
    recording_.arguments.assign(argv + 1, argv + argc);
}

CKestroveApp::PlatformFactory WindowRecording::Wrap(CKestroveApp::PlatformFactory make) {
    // The lambda holds its own reference to the log, so the factory may outlive this object, and
    // all platforms it makes share that one log.
    return [make, log = log_]() -> std::unique_ptr<HidPlatform> {
        return std::make_unique<record::RecordingPlatform>(make(), log);
    };
}

int WindowRecording::Finish(int status) {
    // The window read its settings itself: note what the file holds now.
    record::RecordedSettings& s = recording_.settings;
    s.path = GetModuleDirectory() + "setting.ini";
    s.read = ReadSettings(s.path, s.vendorId, s.productId, s.usagePage, s.usage, s.problem);
    s.showDetails = ShowDetails.load();
    s.ignoreLowBatLevel = IgnoreLowBatLevel.load();
    // Operations logged after this point do not reach the file.
    recording_.operations = log_->Operations();
    recording_.finished = true;
    recording_.exitStatus = status;
    std::string error;
    if (!record::SaveRecording(path_, recording_, error)) {
        std::fprintf(stderr, "kestrove: the recording was not written to %s: %s\n", path_.c_str(), error.c_str());
        // A failure status already set is kept: 0 becomes 1, but 3 stays 3.
        return status == 0 ? 1 : status;
    }
    std::fprintf(stderr, "kestrove: %zu operations recorded in %s\n", recording_.operations.size(), path_.c_str());
    return status;
}

}  // namespace kestrove

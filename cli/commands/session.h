// SPDX-License-Identifier: MIT
// Where a kestrove-cli command gets its HID platform, its settings and its firmware file from: this
// machine, this machine with every platform call recorded (--record FILE), or a recording being replayed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hid/hid_platform.h"

namespace kestrove::cli {

class CommandSession {
public:
    virtual ~CommandSession() = default;
    // Null with error filled in when no platform can be had.
    virtual std::shared_ptr<HidPlatform> Platform(std::string& error) = 0;
    // setting.ini beside the program, or where the recorded run read it.
    virtual std::string DefaultSettingsPath() = 0;
    // problem: why the settings could not be read.
    virtual bool ReadSettings(const std::string& path, uint16_t& vendorId, uint16_t& productId, uint16_t& usagePage,
                              uint16_t& usage, std::string& problem) = 0;
    // The firmware file to use for the one the command names.
    virtual std::string FirmwarePath(const std::string& path) = 0;
    // The SHA-256 of the firmware file as the command read it (64 hex digits; empty: unreadable).
    virtual void FirmwareRead(const std::string& /*sha256*/) {}
    // The folders of udev rules looked at when a device cannot be opened.
    virtual std::vector<std::string> UdevRuleFolders() = 0;
    // Whether BlueZ may be asked about Bluetooth devices and to connect one: on this machine only, not
    // while a run is recorded or replayed (a recording holds the HID conversation alone).
    virtual bool AsksBluez() { return false; }
    // A path's Bluetooth address as its node tells it ("00:1A:7D:DA:71:13"); empty when unknown.
    virtual std::string NodeBluetoothAddress(const std::string& /*path*/) { return std::string(); }
    // setting.ini's ReconnectTimeout (settings/settings.h); a replay keeps seconds as they are.
    virtual bool ReadReconnectTimeout(const std::string& /*path*/, unsigned& /*seconds*/, std::string& /*problem*/) {
        return true;
    }
    // The file the recording of this command goes to; empty when it is not recorded.
    virtual std::string RecordPath() { return std::string(); }
    // The command refused a file it would write (RecordPath() among them) before it began: no recording
    // is written.
    virtual void DropRecording() {}
};

// The session of the command that runs now: this machine unless a scope below is active.
CommandSession& Session();

// Makes session the current one for its lifetime.
class SessionScope {
public:
    explicit SessionScope(CommandSession& session);
    ~SessionScope();
    SessionScope(const SessionScope&) = delete;
    SessionScope& operator=(const SessionScope&) = delete;

private:
    CommandSession* previous_;
};

// Runs a command; with a record path (null: not recorded), on a recording session that writes FILE when the
// command ends (a new file renamed into place). A path that cannot take the file (an empty one among them)
// is refused before the command runs: said on standard error, then refused is called, and the status is
// EXIT_USAGE. A recording or a standard output that could not be written whole makes a status 0
// EXIT_OUTPUT_FAILED. arguments: the command line after the program's name, the --record option left out.
int RunRecorded(const std::string* recordPath, const std::vector<std::string>& arguments,
                const std::function<int()>& run, const std::function<void()>& refused);

}  // namespace kestrove::cli

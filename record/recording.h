// SPDX-License-Identifier: MIT
// A recorded run: which program and command made it, with which settings and firmware file, every
// platform operation in the order they ended, the run's standard output and exit status. Stored as JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "record/operation.h"

namespace kestrove::record {

constexpr int RECORDING_FORMAT_VERSION = 1;
constexpr const char* RECORDING_FORMAT_NAME = "kestrove-recording";

// A recording is read from a regular file of at most this size. An upgrade of one device records up to
// about 0.9 MB (some 4000 operations), sixteen devices at once about 11 MB: room for several times that,
// or a window session of dozens of upgrades.
constexpr uint64_t RECORDING_MAX_BYTES = 64u << 20;
// The words of the recorded command line.
constexpr size_t RECORDING_MAX_ARGUMENTS = 4096;

struct RecordedSettings {
    bool read = false;  // false: the settings file could not be read (the numbers below mean nothing)
    std::string path;
    std::string problem;  // why it could not be read
    uint16_t vendorId = 0, productId = 0, usagePage = 0, usage = 0;
    int showDetails = 0, ignoreLowBatLevel = 0;
};

struct RecordedFirmware {
    bool present = false;  // the command named a firmware file
    std::string name;      // the file's name, without its folder
    int64_t size = -1;     // bytes; -1 when the file could not be looked at
    std::string sha256;    // 64 lower-case hex digits; empty when not read (or a recording without it)
};

struct Recording {
    int formatVersion = RECORDING_FORMAT_VERSION;
    std::string program;  // "kestrove-cli", "kestrove"
    std::string programVersion;
    std::string recordedAt;              // UTC, "2026-12-15T07:01:02Z"
    std::vector<std::string> arguments;  // the command line after the program's name, --record removed
    RecordedSettings settings;
    RecordedFirmware firmware;
    std::vector<Operation> operations;  // in the order they ended (one sequence for every thread)
    bool finished = false;              // the run ended and the two below are known
    std::string output;                 // what the command wrote to standard output
    int exitStatus = 0;
};

// The JSON text of a recording.
std::string ToJson(const Recording& recording);
// Writes it to path as a new file renamed into place (io/written_file.h): path holds the previous file or
// the whole recording, and is never written through a symbolic link. False with error (the reason) set.
bool SaveRecording(const std::string& path, const Recording& recording, std::string& error);

// Parses JSON text (record/recording_reader.cpp). False with error set when it is not a recording this
// program can read: every field is checked as it is read, no field is unknown, every number fits what
// it is used for (a thread number below the number of operations, data of at most 65535 bytes), and
// the memory taken stays a small multiple of the text.
bool FromJson(const std::string& text, Recording& recording, std::string& error);
// The file at path, a regular file of at most RECORDING_MAX_BYTES, as FromJson reads it.
bool LoadRecording(const std::string& path, Recording& recording, std::string& error);

// Text as a saved recording gives it back (bytes that are not UTF-8 replaced).
std::string AsStored(const std::string& text);

// "2026-12-15T07:01:02Z" for now.
std::string UtcNowText();

}  // namespace kestrove::record

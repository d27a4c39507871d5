// SPDX-License-Identifier: MIT
// Files the program is told to read (firmware, settings, report descriptors): only regular files are
// read, they are opened without blocking so that a FIFO or a device node never hangs the reader, and
// a file larger than its limit is refused instead of filling memory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "os/read_only_file.h"

namespace kestrove {

class RegularFile {
public:
    RegularFile() = default;
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // Opens path for reading; false, with Problem() set, when it cannot be opened, is not a regular
    // file or is larger than maxBytes.
    bool Open(const std::string& path, uint64_t maxBytes,
              ReadOnlyFile::Sharing sharing = ReadOnlyFile::Sharing::Everything);
    // Reads up to size bytes: the count, 0 at the end, -1 on failure (Problem() set). A file that has
    // grown past the limit since it was opened fails here.
    ssize_t Read(void* data, size_t size);
    // Size when opened.
    uint64_t Size() const { return size_; }
    bool Moment(FileMoment& moment) { return file_.Moment(moment, problem_); }
    WriterCheck Writers() const { return file_.Writers(); }
    // Why the last Open or Read failed, in a few words ("No such file or directory", "not a regular
    // file (a FIFO)", "larger than 65536 bytes").
    const std::string& Problem() const { return problem_; }

private:
    ReadOnlyFile file_;
    uint64_t size_ = 0;
    uint64_t maxBytes_ = 0;
    uint64_t read_ = 0;
    std::string problem_;
};

// The whole file into bytes (replaced); false with problem set as RegularFile says.
bool ReadRegularFile(const std::string& path, uint64_t maxBytes, std::string& bytes, std::string& problem);

extern const char* const FILE_CHANGED_PROBLEM;  // "the file changed while it was read"

// The same through one open, as the bytes of one moment: refused (FILE_IN_USE_TEXT, os/file_in_use.h) while some
// program holds the file open for writing as the read begins or ends, and (FILE_CHANGED_PROBLEM) when its size or its
// modification or change time moved meanwhile. betweenPieces, when given, runs after each piece read.
bool ReadFileNotInUse(const std::string& path, uint64_t maxBytes, std::string& bytes, std::string& problem,
                      const std::function<void()>& betweenPieces = nullptr);

}  // namespace kestrove

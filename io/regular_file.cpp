// SPDX-License-Identifier: MIT
#include "io/regular_file.h"

#include <cerrno>
#include <cstring>

#include "os/file_in_use.h"

namespace kestrove {

namespace {

// Reads regular files up to a size limit, in pieces or whole. Open checks kind and size, and Read
// counts the bytes so that growth after opening is caught too. The whole-file functions share one
// read loop; the stricter one surrounds it with checks for writers and for changes to the file.
// Failures leave their reason in a problem text.
std::string TooLarge(uint64_t maxBytes) { return "larger than " + std::to_string(maxBytes) + " bytes"; }

}  // namespace

RegularFile::~RegularFile() = default;

bool RegularFile::Open(const std::string& path, uint64_t maxBytes, ReadOnlyFile::Sharing sharing) {
    // Dropping the earlier file and its counters lets one object be opened again.
    file_.Close();
    problem_.clear();
    size_ = read_ = 0;
    maxBytes_ = maxBytes;
    if (!file_.Open(path, problem_, sharing)) return false;
    FileKind kind = FileKind::Other;
    uint64_t size = 0;
    // The opened file is examined, not the path, so the checks hold for the very file that Read
    // will use.
    if (file_.Describe(kind, size, problem_)) {
        if (kind != FileKind::Regular) {
            problem_ = std::string("not a regular file (") + FileKindText(kind) + ")";
        } else if (size > maxBytes) {
            problem_ = TooLarge(maxBytes);
        } else {
            size_ = size;
            return true;
        }
    }
    // A refused file does not stay open, and later Reads fail while problem_ keeps the reason.
    file_.Close();
    return false;
}

ssize_t RegularFile::Read(void* data, size_t size) {
    if (!file_.IsOpen()) {
        if (problem_.empty()) problem_ = std::strerror(EBADF);
        return -1;
    }
    // One byte more than the limit allows tells a file that grew from one that ends at it.
    const uint64_t room = maxBytes_ - read_ + 1;
    // With a limit of 100 and 100 bytes read, room is 1: a file that ends there returns 0, a grown
    // one returns a byte and fails below.
    if (size > room) size = static_cast<size_t>(room);
    const int64_t n = file_.Read(data, size, problem_);
    if (n < 0) return -1;
    read_ += static_cast<uint64_t>(n);
    // read_ stays above the limit, so every further Read fails until the next Open.
    if (read_ > maxBytes_) {
        problem_ = TooLarge(maxBytes_);
        return -1;
    }
    return static_cast<ssize_t>(n);
}

const char* const FILE_CHANGED_PROBLEM = "the file changed while it was read";

namespace {

// Reads what is left of an open file into bytes.
bool ReadRest(RegularFile& file, std::string& bytes, std::string& problem, const std::function<void()>& betweenPieces) {
    std::string text;
    // Only a starting capacity; the loop reads to the end whatever size the file had when opened.
    text.reserve(static_cast<size_t>(file.Size()));
    char chunk[16384];
    for (;;) {
        const ssize_t n = file.Read(chunk, sizeof chunk);
        if (n < 0) {
            problem = file.Problem();
            return false;
        }
        if (n == 0) break;
        text.append(chunk, static_cast<size_t>(n));
        if (betweenPieces) betweenPieces();
    }
    // Handed over only after a complete read, so a failure midway gives the caller no partial
    // contents.
    bytes = std::move(text);
    return true;
}

}  // namespace

bool ReadRegularFile(const std::string& path, uint64_t maxBytes, std::string& bytes, std::string& problem) {
    bytes.clear();
    RegularFile file;
    if (!file.Open(path, maxBytes)) {
        problem = file.Problem();
        return false;
    }
    if (!ReadRest(file, bytes, problem, nullptr)) return false;
    problem.clear();
    return true;
}

bool ReadFileNotInUse(const std::string& path, uint64_t maxBytes, std::string& bytes, std::string& problem,
                      const std::function<void()>& betweenPieces) {
    bytes.clear();
    RegularFile file;
    FileMoment before, after;
    // The first moment must be taken before the writer check and the read, so that a change during
    // either shows against it.
    if (!file.Open(path, maxBytes, ReadOnlyFile::Sharing::ReadingOnly) || !file.Moment(before)) {
        problem = file.Problem();
        return false;
    }
    std::string text;
    // Only a definite Writer refuses the file; any other answer lets the read go on.
    if (file.Writers() == WriterCheck::Writer) {
        problem = FILE_IN_USE_TEXT;
        return false;
    }
    if (!ReadRest(file, text, problem, betweenPieces)) return false;
    if (!file.Moment(after)) {
        problem = file.Problem();
        return false;
    }
    // A writer still there, or one that came and went: the bytes may be of no single moment.
    if (file.Writers() == WriterCheck::Writer) {
        problem = FILE_IN_USE_TEXT;
        return false;
    }
    // The size comparison also catches a read that came out shorter or longer than the file was at
    // the first moment.
    if (after != before || text.size() != before.size) {
        problem = FILE_CHANGED_PROBLEM;
        return false;
    }
    bytes = std::move(text);
    problem.clear();
    return true;
}

}  // namespace kestrove

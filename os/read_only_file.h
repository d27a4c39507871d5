// SPDX-License-Identifier: MIT
// A file opened for reading as the system gives it: what kind of file it is, its size, its bytes in
// pieces. Opening never waits (a FIFO without a writer, a device node) and never becomes the
// program's terminal; other programs may go on reading and writing the file meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrove {

enum class FileKind { Regular, Folder, Fifo, CharacterDevice, BlockDevice, Socket, Other };

// Whether some program holds a file open for writing; Unknown where the system cannot tell.
enum class WriterCheck { NoWriter, Writer, Unknown };

// What tells one state of a file's bytes from another: its size and its modification and change times
// (nanoseconds on POSIX, 100 ns ticks on Windows).
struct FileMoment {
    uint64_t size = 0;
    int64_t modified = 0, changed = 0;
    bool operator==(const FileMoment& other) const {
        return size == other.size && modified == other.modified && changed == other.changed;
    }
    bool operator!=(const FileMoment& other) const { return !(*this == other); }
};

// "a folder", "a FIFO", ... as a problem text names a file that is not regular.
const char* FileKindText(FileKind kind);

class ReadOnlyFile {
public:
    ReadOnlyFile() = default;
    ~ReadOnlyFile() { Close(); }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    enum class Sharing {
        Everything,   // others may read, write and delete the file meanwhile
        ReadingOnly,  // Windows: fails while another handle may write the file, and keeps writers out while open
    };
    // False with problem set ("No such file or directory") when path (UTF-8) cannot be opened.
    bool Open(const std::string& path, std::string& problem, Sharing sharing = Sharing::Everything);
    // The open file's kind and, for a regular file, its size; false with problem set when the system
    // cannot tell.
    bool Describe(FileKind& kind, uint64_t& size, std::string& problem) const;
    // The open file's size and times now; false with problem set when the system cannot tell.
    bool Moment(FileMoment& moment, std::string& problem) const;
    // Whether some program (this one included) holds the file open for writing now. POSIX: a read lease, or
    // else a scan of the processes we may inspect. Windows: an open that shares reading only has none.
    WriterCheck Writers() const;
    // Up to size bytes: the count, 0 at the end, -1 with problem set on failure.
    int64_t Read(void* data, size_t size, std::string& problem);
    void Close();
    bool IsOpen() const { return handle_ != CLOSED; }

private:
    static constexpr intptr_t CLOSED = -1;
    intptr_t handle_ = CLOSED;  // a file descriptor, or a Windows HANDLE
    Sharing sharing_ = Sharing::Everything;
};

// The kind of the file path (UTF-8) names, a symbolic link followed, told without opening it; false when it
// names nothing the system can look at.
bool NamedFileKind(const std::string& path, FileKind& kind);

// The size of the regular file at path (UTF-8); false when it cannot be opened or is no regular file. Only
// a name that is a regular file is opened: never a device or a FIFO.
bool RegularFileSize(const std::string& path, uint64_t& size);

}  // namespace kestrove

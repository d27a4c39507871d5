// SPDX-License-Identifier: MIT
// The Intel HEX reader behind LoadHexFile and LoadHexText, fed the file in parts of any size.
//
// Lines end with LF. A record line is ":" count(2) address(4) type(2) rest, in hex digits of either case;
// the rest ends at the first white space (a CR of a CR LF line end included) or NUL. Other lines are skipped.
// The rest field holds at most REST_FIELD_SIZE - 1 characters; a longer rest is cut there, which never
// changes a result because a record needs at most 2 * 255 + 2 of them. Only the first LINE_KEEP
// characters of a line are kept, so memory stays bounded however long a line is.
//
// A record the reader acts on (a stored data record, an extended address record of the current mode)
// fails the load when its rest ends before its bytes and checksum, or holds a non-hex digit where
// one is due: such a record is damaged, and skipping it would leave a hole in the image.
//
// A file ends with its end-of-file record (type 01, its checksum right): one without it was cut short
// and fails at its end. Reading goes on after that record; records after it are loaded as before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "image/firmware_image.h"
#include "image/hex_load_result.h"

namespace kestrove {

class HexLoader {
public:
    static constexpr size_t REST_FIELD_SIZE = 4096;
    static constexpr size_t LINE_KEEP = 9 + REST_FIELD_SIZE - 1;

    // Creates the image filled with fill and hands it to image (replacing what it held).
    // False, with image empty, when the buffer cannot be created.
    bool Begin(uint8_t fill, std::unique_ptr<FirmwareImage>& image);
    // Reads the next part of the file. False once a record has failed the load; feed no more then.
    bool Feed(const char* data, size_t size);
    // End of the file: reads a last line without LF. Fails when no end-of-file record was read; on
    // success writes endAddress.
    bool Finish(uint32_t& endAddress);
    // After a failed Feed or Finish: the failing line and what is wrong with it.
    const HexLoadResult& Result() const { return result_; }

private:
    enum class Mode { None, Linear, Segment };

    // False when the record fails the load; result_ then says why (line number aside).
    bool Line(const char* line, size_t length);
    bool LineFailed(const char* line, size_t length);

    FirmwareImage* image_ = nullptr;
    Mode mode_ = Mode::None;
    uint32_t segment_ = 0;
    uint32_t endAddress_ = 0;
    bool failed_ = false;
    bool endOfFile_ = false;  // an end-of-file record was read
    size_t lines_ = 0;        // lines read to their end
    HexLoadResult result_;
    bool pending_ = false;  // a line begun in an earlier part has not ended yet
    size_t pendingLength_ = 0;
    char pendingLine_[LINE_KEEP];
};

}  // namespace kestrove

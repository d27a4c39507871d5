// SPDX-License-Identifier: MIT
// The Intel HEX reader behind LoadHexFile and LoadHexText, fed the file in parts of any size.
//
// Lines end with LF. A line that begins with ":" is a record: ":" count(2) address(4) type(2) rest, in hex
// digits of either case; the rest ends at the first white space (a CR of a CR LF line end included) or NUL.
// Other lines are skipped. The rest field holds at most REST_FIELD_SIZE - 1 characters; a longer rest is cut
// there, which never changes a result because a record needs at most 2 * 255 + 2 of them. Only the first
// LINE_KEEP characters of a line are kept, so memory stays bounded however long a line is.
//
// Every record must have its form: the header's eight hex digits, then as many hex digits as its count asks
// (six for an extended address record) with the checksum. A record without it is damaged and fails the load
// at its line, whatever its type and address; so does a NUL byte anywhere. Checksums are tested on the records
// the loader acts on (stored data records, extended address records of the current mode, the end-of-file
// record), as before.
//
// A file is whole only when its last record is a valid end-of-file record (type 01, checksum right); blank and
// other lines may follow it. Records after an earlier end-of-file record are loaded as any other, so joined
// files load, but a cut in the second part is seen. A last record cut inside its line, followed by nothing but
// white space, is a cut file too. A file in which no line parses as a record is no HEX file at all, whatever
// else is wrong in it.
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
    // End of the file: reads a last line without LF. Fails when the file is not whole (see above); on
    // success writes endAddress.
    bool Finish(uint32_t& endAddress);
    // After a failed Feed or Finish: the failing line and what is wrong with it.
    const HexLoadResult& Result() const { return result_; }

private:
    enum class Mode { None, Linear, Segment };

    // False when the line fails the load; result_ then says why (line number aside).
    bool Line(const char* line, size_t length, size_t nulColumn);
    bool Record(const char* line, size_t length);
    // The line just read to its end; true when the load has failed for good.
    bool LineFailed(const char* line, size_t length);
    // After a failure: a later line only tells whether the file has records and whether anything follows.
    void Probe(const char* line, size_t length, size_t nulColumn);
    // Whether a failure found is the load's final word, or the rest of the file may still turn it into a
    // cut file or a file that is no HEX at all.
    bool FailureSettled() const;
    void Settle(HexLoadResult::Failure failure);
    // Where the first NUL of the line lies, as the line arrives in pieces.
    void NoteNul(const char* piece, size_t size);

    FirmwareImage* image_ = nullptr;
    Mode mode_ = Mode::None;
    uint32_t segment_ = 0;
    uint32_t endAddress_ = 0;
    bool failed_ = false;        // the load has failed for good
    bool failureFound_ = false;  // result_ holds the first failing line, not settled yet
    bool contentAfterFailure_ = false;
    bool recordSeen_ = false;       // a line parsed as a record
    bool lastRecordIsEnd_ = false;  // the latest record is a valid end-of-file record
    bool endSeen_ = false;          // some valid end-of-file record was read
    size_t lines_ = 0;              // lines read to their end
    size_t lineBytes_ = 0;          // bytes of the current line so far
    size_t nulColumn_ = 0;          // first NUL in the current line, from 1; 0 for none
    HexLoadResult result_;
    bool pending_ = false;  // a line begun in an earlier part has not ended yet
    size_t pendingLength_ = 0;
    char pendingLine_[LINE_KEEP];
};

}  // namespace kestrove

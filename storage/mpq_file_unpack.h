#pragma once

// Our own read of an archive member, out of the archive file itself rather than through
// StormLib's read: the member's stored data is read in runs of sectors, one read a run (a small
// member, sector table and all, in one read; a large member's sector table in one read), every
// sector decrypted with our own cipher and unpacked and checked by MpqSectorUnpacker, and the
// content handed on in pieces. Memory stays at a piece and a run whatever the member's size,
// except for a member stored in one unit, which is unpacked whole (at most 256 MiB, as its
// layout check allows), and only once its stored bytes are known to be able to give its size
// (canUnpackTo): a size they cannot back fails the member before room is made for it.
//
// The stored data is checked on the way as our look before StormLib's read checks it
// (mpq_file_check.h): the layout, the sector table, and every sector, which must unpack to
// exactly its size with its method's own check passing. A member that fails any of these gives
// no content past the last good piece and a reason.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "storage/mpq_archive_check.h"
#include "storage/mpq_file_check.h"
#include "storage/mpq_sector_unpack.h"
#include "storage/positioned_file.h"

namespace varnu {

/// Takes one piece of a member's content; false ends the unpacking (a write that failed).
using UnpackedPieceSink = std::function<bool(const uint8_t* data, size_t size)>;

struct UnpackResult {
    bool unpacked = false;    // every byte of the member came out and the sink took it
    bool sinkFailed = false;  // the sink refused a piece
    std::string reason;       // why the member did not unpack, in words, when it did not
};

/// True when `member` holds a whole file that MpqFileReader takes: not an incremental update (a
/// delta, whose patch is read past its patch information: mpq_updated_file.h) and not a deletion
/// marker.
bool isReadableWholeMember(const MpqFileLayout& member);

/// Reads members one after another, reusing its decompressor and buffers: one per thread.
class MpqFileReader {
public:
    /// `pieceBytes`: how much content is handed to the sink at a time (and never less than a
    /// sector), and how many stored bytes one read takes.
    explicit MpqFileReader(size_t pieceBytes);

    /// Reads all `member.fileSize` bytes of `member`, a member of the archive `archive` in
    /// `file`, into `sink`, piece by piece. Nothing of a member whose sector table or layout fails
    /// its check reaches the sink; a damaged sector ends the read, with the pieces before it
    /// handed on, and the result says so.
    UnpackResult read(const PositionedFile& file, const MpqArchiveLayout& archive, const MpqFileLayout& member,
                      const UnpackedPieceSink& sink);

private:
    class StoredRuns;
    bool readSectors(StoredRuns& stored, const MpqArchiveLayout& archive, const MpqFileLayout& member,
                     const UnpackedPieceSink& sink, UnpackResult& result);
    bool readSingleUnit(StoredRuns& stored, const MpqArchiveLayout& archive, const MpqFileLayout& member,
                        const UnpackedPieceSink& sink, UnpackResult& result);
    bool flush(const UnpackedPieceSink& sink, UnpackResult& result);

    size_t pieceBytes_;
    MpqSectorUnpacker unpacker_;
    std::vector<uint8_t> piece_;   // content on its way to the sink
    size_t filled_ = 0;            // bytes of piece_ holding content
    std::vector<uint8_t> run_;     // stored bytes of one read
    std::vector<uint8_t> whole_;   // a member stored in one unit, unpacked, when it outgrows a piece
    std::vector<uint32_t> offsets_;  // the sector table of the member being read
};

}  // namespace varnu

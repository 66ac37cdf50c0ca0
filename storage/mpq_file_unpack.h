#pragma once

// Unpacking a member whose whole stored data is already in memory: the look at it
// (mpq_file_check.h) has just read it, and handing the member to StormLib afterwards would read
// it a second time, sector table first. The sectors are decrypted with our own cipher and
// unpacked with StormLib's own decompression, exactly as its read would, so the bytes are the
// same; only members of the plain kinds are taken (see canUnpackMpqFile), the rest stay
// StormLib's to read.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "storage/mpq_archive_check.h"
#include "storage/mpq_file_check.h"

namespace varnu {

/// True when unpackMpqFile handles a member of this layout: packed (by the method byte or
/// imploded), not a patch, its sectors (or, stored as one unit, the whole file) no larger than
/// `pieceBytes`, with nothing in its flags this reader does not know.
bool canUnpackMpqFile(const MpqArchiveLayout& archive, const MpqFileLayout& member, size_t pieceBytes);

/// Takes one piece of a member's content; false ends the unpacking (a write that failed).
using UnpackedPieceSink = std::function<bool(const uint8_t* data, size_t size)>;

struct UnpackResult {
    bool unpacked = false;    // every byte of the member came out and the sink took it
    bool sinkFailed = false;  // the sink refused a piece
    std::string reason;       // why a sector did not unpack, in words, when it did not
};

/// Unpacks a member that canUnpackMpqFile accepts and whose whole stored data the look read
/// (`checked.stored`, with its sector table in `checked.sectorOffsets`), into `piece` (pieceBytes
/// long, given to canUnpackMpqFile) and from there into `sink`, piece by piece. A sector that
/// does not unpack to exactly its size fails the member, in StormLib's words ("the archive is
/// damaged"). `scratch` (for an encrypted sector, decrypted) is reused between calls.
UnpackResult unpackMpqFile(const MpqArchiveLayout& archive, const CheckedMpqFile& checked,
                           std::vector<uint8_t>& piece, std::vector<uint8_t>& scratch, const UnpackedPieceSink& sink);

}  // namespace varnu

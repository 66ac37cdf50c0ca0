#pragma once

// Writes a ZIP archive one member at a time (layout in zip_format.h), with the CRC and both sizes
// in every local header and no data descriptors. A member held in memory is written whole; a
// member too large to hold comes in pieces, its local header written first and filled in once
// the last piece is out. The ZIP64 forms appear when a value reaches its field's limit, and in a
// member's local header when its size or the bound of its compressed size does (the header's
// form is fixed before its data is known).

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "assets/pack_result.h"
#include "assets/zip_format.h"

namespace varnu::assets {

/// The writer's context. It owns nothing: whoever saves owns the stream, the records and the
/// totals for the whole archive.
class ZipWriter {
public:
    std::ostream* out = nullptr;                  // opened for binary writing; seekable
    std::vector<ZipCentralRecord>* records = nullptr;  // one appended per member
    PackResult* totals = nullptr;                 // `bytes` grows by each member's size
    ZipLimits limits;

    ZipWriter(std::ostream* out, std::vector<ZipCentralRecord>* records, PackResult* totals,
              ZipLimits limits = ZipLimits{})
        : out(out), records(records), totals(totals), limits(limits) {}

    /// Deflates `data` (as deflate_pieces.h does it, level 6) and writes the member's local header,
    /// name and compressed bytes at the stream's current position. False, with nothing written,
    /// no record added and the totals unchanged, when compression fails, the name is 65,536 bytes
    /// or longer, or the stream cannot tell its position. Write errors show in the stream's state.
    bool add(const std::string& name, const std::vector<uint8_t>& data);

    /// The same for a member already deflated: `compressed` is the raw deflate of `size` bytes
    /// whose CRC-32 is `crc`.
    bool addDeflated(const std::string& name, uint64_t size, uint32_t crc, const std::vector<uint8_t>& compressed);

    /// Starts a member whose deflated data follows in pieces: writes its local header with the
    /// CRC and compressed size open. `size` is its uncompressed size and `compressedBound` a
    /// bound of its compressed size. False as for add, or when a member is begun already.
    bool beginMember(const std::string& name, uint64_t size, uint64_t compressedBound);
    /// Writes the next piece of the member begun. False when none is begun or the stream failed.
    bool appendData(const uint8_t* data, size_t size);
    /// Fills in the begun member's header with `crc` and the compressed size written, and notes its
    /// record. False, with no record added, when the compressed data outgrew the header's form
    /// (more than the bound given) or the stream failed.
    bool finishMember(uint32_t crc);

    /// Writes the central directory of `records`, the ZIP64 end record and locator when needed,
    /// and the end record. False when the stream failed.
    bool writeDirectory();

private:
    ZipCentralRecord begun_;  // the member begun and not yet finished
    bool open_ = false;
};

}  // namespace varnu::assets

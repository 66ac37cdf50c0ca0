#pragma once

// Writes a ZIP archive one member at a time (layout in zip_format.h). Each member is compressed
// whole in memory first, so its CRC and sizes stand in its local header and no data descriptor
// is needed. The ZIP64 forms appear exactly when a value reaches its field's limit.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "assets/pack_result.h"
#include "assets/zip_format.h"

namespace varnu::assets {

/// The writer's context. It owns nothing: whoever saves owns the stream, the records and the
/// totals for the whole archive.
struct ZipWriter {
    std::ostream* out = nullptr;                  // opened for binary writing
    std::vector<ZipCentralRecord>* records = nullptr;  // one appended per member
    PackResult* totals = nullptr;                 // `bytes` grows by each member's size
    ZipLimits limits;

    /// Raw-deflates `data` (level 6) and writes the member's local header, name and compressed
    /// bytes at the stream's current position. False, with nothing written, no record added and
    /// the totals unchanged, when compression fails, the name is 65,536 bytes or longer, or the
    /// stream cannot tell its position. Write errors show in the stream's state, not here.
    bool add(const std::string& name, const std::vector<uint8_t>& data);

    /// Writes the central directory of `records`, the ZIP64 end record and locator when needed,
    /// and the end record. False when the stream failed.
    bool writeDirectory();
};

/// The raw deflate (level 6, 32 KiB window, no zlib header) of `size` bytes; false when zlib
/// fails.
bool rawDeflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

}  // namespace varnu::assets

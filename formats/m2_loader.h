#pragma once

// Reads M2 model files (magic "MD20"): the vanilla form up to version 263, whose header is 324
// bytes and whose first view (triangles and batches) is inside the file, and the later form
// from version 264, whose header is 304 bytes and whose views live in .skin files. The layouts
// are written down beside each step: m2_header.h, m2_sequences.h, m2_footfall.h, m2_bones.h,
// m2_vanilla_view.h, m2_track_headers.h.
//
// Every array named by a count/offset pair is read when both are non-zero, it takes at most
// 64 MiB and the file holds it (m2_reading.h); otherwise it stays empty without a message. Bad
// content never makes the loader throw: only a header it cannot read ends a load early.

#include <cstdint>
#include <string>
#include <vector>

#include "formats/m2_model.h"

namespace varnu {

class M2Loader {
public:
    /// The model in `data`, the whole file. A buffer of fewer than 60 bytes, a magic other than
    /// "MD20", or a later version with fewer than 304 bytes gives the fresh record and an Error
    /// line; anything else loads as far as the file allows.
    static M2Model load(const std::vector<uint8_t>& data);

    /// `value`, or `cap` with a Warn line naming `fieldName` when the value is greater.
    static uint32_t capHeaderCount(uint32_t value, uint32_t cap, const std::string& fieldName);
};

}  // namespace varnu

#pragma once

// A view of an M2 model (the embedded first view of a vanilla file, or a .skin file): its
// triangle list resolved through the view's vertex lookup into indices of the model's vertices,
// and its texture units turned into render batches.
//
// Texture unit record, 24 bytes: flags u8 0, priority plane u8 1, shader id u16 2, submesh index
// u16 4, (6..7 not read), colour index u16 8, material index u16 10, material layer u16 12,
// texture count u16 14, texture combo index u16 16, texture coord index u16 18, transparency
// index u16 20, texture transform index u16 22.
// Submesh record (32 bytes in vanilla files below version 260, else 48): of it only id u16 0,
// level u16 2, vertex start u16 4, vertex count u16 6, index start u16 8, index count u16 10.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/m2/m2_model.h"
#include "formats/m2/m2_reading.h"

namespace varnu {

constexpr size_t kM2TextureUnitSize = 24;
using M2TextureUnitRecord = M2Record<kM2TextureUnitSize>;

/// The fields of a submesh record that a batch uses.
struct M2SubmeshRange {
    uint16_t id = 0;
    uint16_t level = 0;
    uint16_t vertexStart = 0;
    uint16_t vertexCount = 0;
    uint16_t indexStart = 0;
    uint16_t indexCount = 0;
};

/// The submeshes of N-byte records that `ref` names in `data`, by the rule of readArray (none
/// when its count or offset is 0 or the records do not fit).
template <size_t N>
std::vector<M2SubmeshRange> readSubmeshRanges(const std::vector<uint8_t>& data, const M2ArrayRef& ref) {
    static_assert(N >= 12, "a submesh record starts with six uint16 fields");
    const std::vector<M2Record<N>> records = readPresentArray<M2Record<N>>(data, ref);
    std::vector<M2SubmeshRange> submeshes;
    submeshes.reserve(records.size());
    for (const M2Record<N>& record : records) {
        const M2Fields f(record);
        submeshes.push_back({f.u16(0), f.u16(2), f.u16(4), f.u16(6), f.u16(8), f.u16(10)});
    }
    return submeshes;
}

/// For each triangle entry t, lookup[t] when t is inside the lookup and lookup[t] is below
/// `vertexCount`; otherwise 0, counted in `outOfRange`.
std::vector<uint16_t> resolveViewIndices(const std::vector<uint16_t>& lookup, const std::vector<uint16_t>& triangles,
                                         size_t vertexCount, size_t& outOfRange);

/// One batch per texture unit, in order, spanning the submesh it names; a unit naming a missing
/// submesh spans all `indexCount` indices and all `vertexCount` vertices, with submesh id and
/// level 0.
std::vector<M2Batch> buildViewBatches(const std::vector<M2TextureUnitRecord>& units,
                                      const std::vector<M2SubmeshRange>& submeshes, size_t indexCount,
                                      size_t vertexCount);

}  // namespace varnu

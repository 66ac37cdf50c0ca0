/*
 * Turns a view's raw arrays into model data. resolveViewIndices maps each triangle entry through
 * the vertex lookup to a model vertex index. buildViewBatches reads each 24-byte texture unit into
 * a batch that spans the index and vertex ranges of its submesh. Neither function throws on bad
 * entries; both put fixed values in their place.
 */
#include "formats/m2/m2_view.h"

namespace varnu {

std::vector<uint16_t> resolveViewIndices(const std::vector<uint16_t>& lookup, const std::vector<uint16_t>& triangles,
                                         size_t vertexCount, size_t& outOfRange) {
    std::vector<uint16_t> indices;
    // There is one output index per triangle entry, so the result always has triangles.size()
    // entries and every triangle keeps its three corners.
    indices.reserve(triangles.size());
    outOfRange = 0;
    for (uint16_t t : triangles) {
        // Both bounds are checked. For example, with a 10-entry lookup and 8 vertices, t = 12
        // fails the first test and lookup[t] = 9 fails the second; each case yields 0 below.
        if (t < lookup.size() && lookup[t] < vertexCount) {
            indices.push_back(lookup[t]);
        } else {
            // Pushing 0 instead of skipping the entry keeps every later triangle aligned with its
            // corners.
            indices.push_back(0);
            ++outOfRange;
        }
    }
    return indices;
}

std::vector<M2Batch> buildViewBatches(const std::vector<M2TextureUnitRecord>& units,
                                      const std::vector<M2SubmeshRange>& submeshes, size_t indexCount,
                                      size_t vertexCount) {
    std::vector<M2Batch> batches;
    batches.reserve(units.size());
    for (const M2TextureUnitRecord& unit : units) {
        const M2Fields f(unit);
        M2Batch b;
        b.flags = f.u8(0);
        b.priorityPlane = f.u8(1);
        b.shaderId = f.u16(2);
        b.submeshIndex = f.u16(4);
        b.colorIndex = f.u16(8);
        b.materialIndex = f.u16(10);
        b.materialLayer = f.u16(12);
        b.textureCount = f.u16(14);
        b.textureComboIndex = f.u16(16);
        b.textureCoordIndex = f.u16(18);
        b.transparencyIndex = f.u16(20);
        b.textureTransformIndex = f.u16(22);
        // A unit whose submesh index is past the list falls back to the whole view. Its start
        // fields are then left as M2Batch sets them.
        if (b.submeshIndex < submeshes.size()) {
            const M2SubmeshRange& s = submeshes[b.submeshIndex];
            b.indexStart = s.indexStart;
            b.indexCount = s.indexCount;
            b.vertexStart = s.vertexStart;
            b.vertexCount = s.vertexCount;
            b.submeshId = s.id;
            b.submeshLevel = s.level;
        } else {
            b.indexCount = static_cast<uint32_t>(indexCount);
            b.vertexCount = static_cast<uint32_t>(vertexCount);
        }
        batches.push_back(b);
    }
    return batches;
}

}  // namespace varnu

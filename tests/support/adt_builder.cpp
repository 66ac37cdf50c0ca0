/*
 * Serializes ADT test data into bytes through ByteWriter. Each top-level chunk is written as its
 * reversed tag, its size and its payload, and AdtBuilder appends the chunks to one buffer in call
 * order. mcnkPayload writes a fixed 128-byte header, appends each present sub-chunk in a fixed
 * order, and patches each offset (and, where stated, each size) back into the header. mh2oPayload
 * writes a zeroed 256-entry table, then each chunk's instance records, then their bitmaps and
 * heights, and fills the reserved offset fields last.
 */
#include "tests/support/adt_builder.h"

#include "tests/support/byte_writer.h"

namespace varnu::test {

namespace {

constexpr size_t kMcnkHeaderSize = 128;
constexpr size_t kNormalPadding = 13;  // game files pad the 435 normal bytes to 448

// Appends one sub-chunk and returns the offset the MCNK header stores for it.
uint32_t subChunk(ByteWriter& w, AdtOffsets style, const std::string& tag, const std::vector<uint8_t>& data) {
    // Taken before writing, so the returned offset is where the sub-chunk's header, or its bare
    // data, begins.
    const size_t start = w.size();
    if (style == AdtOffsets::PayloadToData) {
        w.bytes(data);
        return static_cast<uint32_t>(start);
    }
    w.chunk(TagOrder::Reversed, tag, data);
    // Counted from the MCNK chunk's own header, the sub-header lies 8 bytes further on.
    return static_cast<uint32_t>(style == AdtOffsets::ChunkToHeader ? start + 8 : start);
}

// The size an MCNK header states for a sub-chunk: with its header where one is written.
uint32_t statedSize(AdtOffsets style, size_t dataSize) {
    // 145 heights are 580 bytes, stated as 588 where the 8-byte sub-header is written and as 580
    // where it is not.
    return static_cast<uint32_t>(style == AdtOffsets::PayloadToData ? dataSize : dataSize + 8);
}

std::vector<uint8_t> floatBytes(const std::vector<float>& values) {
    ByteWriter w;
    for (float v : values) w.f32(v);
    return w.take();
}

}  // namespace

// The single layer has every field zero.
AdtMapChunk AdtMapChunk::flat(float height) {
    AdtMapChunk chunk;
    chunk.heights = std::vector<float>(145, height);
    chunk.layers = {AdtLayer{}};
    return chunk;
}

std::vector<uint8_t> mcnkPayload(const AdtMapChunk& c) {
    ByteWriter w;
    // Flags, the two indexes and the layer count come first. Zeros then run to the header's 128th
    // byte, so the fixed-offset patches below land inside it and sub-chunks start at payload
    // offset 128.
    w.u32(c.flags).u32(c.indexX).u32(c.indexY).u32(static_cast<uint32_t>(c.layers.size()));
    w.zeros(kMcnkHeaderSize - w.size());
    w.patchU32(52, c.areaId);
    w.patchU16(60, c.holes);
    for (size_t i = 0; i < 16; ++i) w.patchU8(64 + i, c.lowQualityTextureMap[i]);
    for (size_t i = 0; i < 8; ++i) w.patchU8(80 + i, c.noEffectDoodad[i]);
    for (size_t i = 0; i < 3; ++i) w.patchF32(104 + 4 * i, c.position[i]);

    // subChunk runs first as patchU32's argument, so the data is written before its offset is
    // patched in.
    if (c.heights) w.patchU32(kMcnkOfsHeight, subChunk(w, c.offsets, "MCVT", floatBytes(*c.heights)));
    if (c.normals) {
        std::vector<uint8_t> data(c.normals->begin(), c.normals->end());
        // 13 zero bytes go after the normals, so 435 given bytes become the 448 that game files
        // hold.
        data.resize(data.size() + kNormalPadding, 0);
        w.patchU32(kMcnkOfsNormal, subChunk(w, c.offsets, "MCNR", data));
    }
    if (!c.layers.empty()) {
        ByteWriter layers;
        for (const AdtLayer& l : c.layers) layers.u32(l.textureId).u32(l.flags).u32(l.alphaOffset).u32(l.effectId);
        // Each layer is 16 bytes: texture id, flags, alpha offset, effect id.
        w.patchU32(kMcnkOfsLayer, subChunk(w, c.offsets, "MCLY", layers.data()));
    }
    if (c.alpha) {
        w.patchU32(kMcnkOfsAlpha, subChunk(w, c.offsets, "MCAL", *c.alpha));
        // Only alpha and liquid also get a stated size, which counts the 8-byte sub-header unless
        // the style writes none.
        w.patchU32(kMcnkSizeAlpha, statedSize(c.offsets, c.alpha->size()));
    }
    if (c.liquid) {
        w.patchU32(kMcnkOfsLiquid, subChunk(w, c.offsets, "MCLQ", *c.liquid));
        w.patchU32(kMcnkSizeLiquid, statedSize(c.offsets, c.liquid->size()));
    }
    // Game files end with a sound-emitter sub-chunk; its 8 bytes also let a last sub-chunk pass
    // the same space tests in every offset style.
    if (c.offsets == AdtOffsets::PayloadToData) w.zeros(8);
    else w.chunk(TagOrder::Reversed, "MCSE", {});
    return w.take();
}

std::vector<uint8_t> mclqData(float minHeight, float maxHeight, const std::vector<float>& heights,
                              const std::array<uint8_t, 64>& tiles) {
    ByteWriter w;
    w.f32(minHeight).f32(maxHeight);
    // Each of the 81 vertices is a zero u32 followed by a height. Heights past 81 are ignored and
    // missing ones are 0, so the data is always 8 + 648 + 64 = 720 bytes.
    for (size_t v = 0; v < 81; ++v) w.u32(0).f32(v < heights.size() ? heights[v] : 0.0f);
    w.bytes(tiles.data(), tiles.size());
    return w.take();
}

std::vector<uint8_t> mh2oPayload(const AdtWater& water) {
    ByteWriter w;
    // The 3072-byte table starts zeroed, so a chunk with no instances keeps offset and count 0.
    w.zeros(256 * kMh2oEntrySize);
    struct Pending {
        size_t bitmapField, heightsField;
        const AdtLiquid* liquid;
    };
    std::vector<Pending> pending;
    for (size_t c = 0; c < water.size(); ++c) {
        if (water[c].empty()) continue;
        // The offset counts from the payload's first byte; the count is this chunk's number of
        // instances.
        w.patchU32(c * kMh2oEntrySize, static_cast<uint32_t>(w.size()));
        w.patchU32(c * kMh2oEntrySize + 4, static_cast<uint32_t>(water[c].size()));
        for (const AdtLiquid& l : water[c]) {
            w.u16(l.liquidType).u16(l.vertexFormat).f32(l.minHeight).f32(l.maxHeight);
            w.u8(l.xOffset).u8(l.yOffset).u8(l.width).u8(l.height);
            const size_t bitmapField = w.placeholderU32();
            // The bitmap and heights offsets are reserved now and filled after every instance
            // record, so all data follows all records. The pointer refers into `water`, which
            // outlives the second loop.
            pending.push_back({bitmapField, w.placeholderU32(), &l});
        }
    }
    for (const Pending& p : pending) {
        // An absent bitmap or height list leaves its field at 0.
        if (p.liquid->existsBitmap) {
            w.patchU32(p.bitmapField, static_cast<uint32_t>(w.size()));
            w.bytes(*p.liquid->existsBitmap);
        }
        if (p.liquid->heights) {
            w.patchU32(p.heightsField, static_cast<uint32_t>(w.size()));
            w.bytes(floatBytes(*p.liquid->heights));
        }
    }
    return w.take();
}

AdtBuilder& AdtBuilder::chunk(const std::string& tag, const std::vector<uint8_t>& payload) {
    ByteWriter w;
    w.chunk(TagOrder::Reversed, tag, payload);
    // Header and payload are built in a writer of their own and then appended, so bytes_ only ever
    // grows at its end.
    bytes_.insert(bytes_.end(), w.data().begin(), w.data().end());
    return *this;
}

AdtBuilder& AdtBuilder::version(uint32_t value) { return chunk("MVER", ByteWriter().u32(value).take()); }

// The MHDR's 64 bytes are all zero, so none of its offsets point at anything.
AdtBuilder& AdtBuilder::tileHeader() { return version(18).chunk("MHDR", std::vector<uint8_t>(64, 0)); }

AdtBuilder& AdtBuilder::names(const std::string& tag, const std::vector<std::string>& list) {
    ByteWriter w;
    for (const std::string& name : list) w.str(name, true);
    return chunk(tag, w.take());
}

AdtBuilder& AdtBuilder::doodads(const std::vector<AdtDoodad>& records) {
    ByteWriter w;
    for (const AdtDoodad& d : records) {
        w.u32(d.nameId).u32(d.uniqueId);
        for (float v : d.position) w.f32(v);
        for (float v : d.rotation) w.f32(v);
        // Each MDDF record is 36 bytes: two u32, six floats, two u16.
        w.u16(d.scale).u16(d.flags);
    }
    return chunk("MDDF", w.take());
}

AdtBuilder& AdtBuilder::wmos(const std::vector<AdtWmo>& records) {
    ByteWriter w;
    for (const AdtWmo& m : records) {
        w.u32(m.nameId).u32(m.uniqueId);
        for (const auto* vec : {&m.position, &m.rotation, &m.boundsMin, &m.boundsMax}) {
            for (float v : *vec) w.f32(v);
        }
        // Each MODF record is 64 bytes: two u32, twelve floats, four u16.
        w.u16(m.flags).u16(m.doodadSet).u16(m.nameSet).u16(m.scale);
    }
    return chunk("MODF", w.take());
}

AdtBuilder& AdtBuilder::water(const AdtWater& water) {
    return chunk("MH2O", mh2oPayload(water));
}

AdtBuilder& AdtBuilder::mapChunk(const AdtMapChunk& c) { return chunk("MCNK", mcnkPayload(c)); }

AdtBuilder& AdtBuilder::mapChunks(const AdtMapChunk& c, int count) {
    // The payload is built once and repeated; a count of 0 or less adds nothing.
    const std::vector<uint8_t> payload = mcnkPayload(c);
    for (int i = 0; i < count; ++i) chunk("MCNK", payload);
    return *this;
}

}  // namespace varnu::test

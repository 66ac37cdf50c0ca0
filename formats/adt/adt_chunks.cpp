// Map chunks: one MCNK payload into its ADTChunk slot.
//
// MCNK payload: a 128-byte header, then sub-chunks found through offsets in that header.
//   0 flags u32 | 4 indexX u32 | 8 indexY u32 | 12 nLayers u32 | 20 ofsHeight | 24 ofsNormal
//   28 ofsLayer | 36 ofsAlpha | 40 sizeAlpha | 52 areaId | 60 holes u16 | 64 lowQualityTextureMap
//   (16 bytes) | 80 noEffectDoodad (8 bytes) | 96 ofsLiquid | 100 sizeLiquid | 104 position f32[3]
// An offset X points at payload byte X. Files lay their sub-chunks out in three ways:
//   - counted from the payload, pointing at each sub-chunk's 8-byte header (magic at X);
//   - counted from the MCNK chunk's own header, pointing at the sub-headers, as the game's files
//     do: X then lands on the data, with the sub-chunk's magic 8 bytes before it;
//   - counted from the payload, with no sub-chunk headers at all.
// A header is skipped when its magic stands at X; otherwise the data starts at X. The two sizes
// the header states (sizeAlpha, sizeLiquid) count the sub-chunk's own 8-byte header wherever one
// is written, so the data is 8 bytes shorter than stated in the first two layouts; taking the
// stated size from X in the game's layout would take the next sub-chunk's header as data.
// Every sub-chunk is read only when it lies wholly inside the payload; one that does not is
// skipped and the others are still read.

#include <atomic>
#include <cfloat>
#include <cstring>

#include "core/byte_reader.h"
#include "core/chunk_tag.h"
#include "core/log_line.h"
#include "formats/adt/adt_loader.h"
#include "formats/adt/adt_parse_util.h"

namespace varnu {

namespace {

constexpr uint32_t kMagicMCVT = chunkTag("MCVT");
constexpr uint32_t kMagicMCNR = chunkTag("MCNR");
constexpr uint32_t kMagicMCLY = chunkTag("MCLY");
constexpr uint32_t kMagicMCAL = chunkTag("MCAL");
constexpr uint32_t kMagicMCLQ = chunkTag("MCLQ");

constexpr uint64_t kSubHeaderSize = 8;
constexpr size_t kMcnkHeaderSize = 128;
constexpr size_t kHeightBytes = kAdtVertexCount * 4;    // 580
constexpr size_t kNormalBytes = kAdtVertexCount * 3;    // 435
// Normals are padded to 448 bytes in the game's files; the space test takes header and padding.
constexpr uint64_t kNormalFootprint = kSubHeaderSize + 448;
constexpr uint64_t kHeightFootprint = kSubHeaderSize + kHeightBytes;
constexpr size_t kLayerRecordSize = 16;
// The format blends at most four textures per map chunk.
constexpr size_t kMaxLayers = 4;
constexpr int kOuterRow = 17;    // 9 outer + 8 inner vertices per pair of rows
constexpr int kOuterMax = 8;     // outer vertex columns and rows run 0..8

// Chatty lines, limited for the whole process: the height range once, the first ten layers.
std::atomic<bool> mcvtRangeLogged{false};
std::atomic<uint32_t> mclyLinesUsed{0};
constexpr uint32_t kMclyLineLimit = 10;

uint64_t skipSubHeader(const uint8_t* data, size_t size, uint64_t offset, uint32_t magic) {
    return adt::magicAt(data, size, offset, magic) ? offset + kSubHeaderSize : offset;
}

// Where the data of a sub-chunk whose size the MCNK header states lies, and how long it is.
struct SizedData {
    uint64_t at = 0;
    uint64_t size = 0;
};

// False when the data does not lie wholly inside the payload. `stated` counts the sub-chunk's
// header when one is written, before the data (magic at `offset`) or just before `offset`.
bool locateSizedSubChunk(const uint8_t* data, size_t size, uint64_t offset, uint64_t stated, uint32_t magic,
                         SizedData& out) {
    const bool headerAt = adt::magicAt(data, size, offset, magic);
    const bool headerBefore = !headerAt && offset >= kSubHeaderSize &&
                              adt::magicAt(data, size, offset - kSubHeaderSize, magic);
    const uint64_t length = headerAt || headerBefore ? (stated > kSubHeaderSize ? stated - kSubHeaderSize : 0) : stated;
    out.at = headerAt ? offset + kSubHeaderSize : offset;
    out.size = length;
    return rangeFits(out.at, out.size, 1, size);
}

struct SubChunkOffsets {
    uint32_t nLayers = 0, ofsHeight = 0, ofsNormal = 0, ofsLayer = 0, ofsAlpha = 0, sizeAlpha = 0;
    uint32_t ofsLiquid = 0, sizeLiquid = 0;
};

// Header fields into the chunk; the sub-chunk offsets into `ofs`. The payload holds 128 bytes.
void readMcnkHeader(const uint8_t* data, ADTChunk& chunk, SubChunkOffsets& ofs) {
    ByteReader in(data, kMcnkHeaderSize);
    in.readU32(chunk.flags);
    in.readU32(chunk.indexX);
    in.readU32(chunk.indexY);
    in.readU32(ofs.nLayers);
    in.seek(20);
    in.readU32(ofs.ofsHeight);
    in.readU32(ofs.ofsNormal);
    in.readU32(ofs.ofsLayer);
    in.seek(36);
    in.readU32(ofs.ofsAlpha);
    in.readU32(ofs.sizeAlpha);
    in.seek(52);
    in.readU32(chunk.areaId);
    in.seek(60);
    in.readU16(chunk.holes);
    in.seek(64);
    in.readBytes(chunk.lowQualityTextureMap.data(), chunk.lowQualityTextureMap.size());
    in.readBytes(chunk.noEffectDoodad.data(), chunk.noEffectDoodad.size());
    in.seek(96);
    in.readU32(ofs.ofsLiquid);
    in.readU32(ofs.sizeLiquid);
    for (float& value : chunk.position) in.readF32(value);
}

}  // namespace

float ADTChunk::getHeight(int x, int y) const {
    if (static_cast<unsigned>(x) > kOuterMax || static_cast<unsigned>(y) > kOuterMax) return 0.0f;
    return heights[static_cast<size_t>(y * kOuterRow + x)];
}

void ADTLoader::parseMCNK(const uint8_t* data, size_t size, int index, ADTTerrain& terrain) {
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(kAdtChunkCount)) {
        logLine(LogLevel::Warn, "Invalid chunk index: ", index);
        return;
    }
    if (size < kMcnkHeaderSize) {
        logLine(LogLevel::Warn, "MCNK chunk too small");
        return;
    }
    ADTChunk& chunk = terrain.chunks[static_cast<size_t>(index)];
    SubChunkOffsets ofs;
    readMcnkHeader(data, chunk, ofs);
    if (index == 0) {
        logLine(LogLevel::Debug, "MCNK[0] offsets: nLayers=", ofs.nLayers, " height=", ofs.ofsHeight,
                " normal=", ofs.ofsNormal, " layer=", ofs.ofsLayer, " alpha=", ofs.ofsAlpha,
                " sizeAlpha=", ofs.sizeAlpha, " size=", size, " holes=0x", Hex{chunk.holes});
    }

    // Sums below are 64-bit, so offsets near the top of the 32-bit range cannot wrap past a test.
    if (ofs.ofsHeight != 0 && uint64_t(ofs.ofsHeight) + kHeightFootprint <= size) {
        const uint64_t at = skipSubHeader(data, size, ofs.ofsHeight, kMagicMCVT);
        if (at != ofs.ofsHeight && index == 0) {
            logLine(LogLevel::Debug, "MCNK sub-chunks have headers (MCVT magic found at offset ", ofs.ofsHeight, ")");
        }
        parseMCVT(data + at, kHeightBytes, chunk);
    }
    if (ofs.ofsNormal != 0 && uint64_t(ofs.ofsNormal) + kNormalFootprint <= size) {
        const uint64_t at = skipSubHeader(data, size, ofs.ofsNormal, kMagicMCNR);
        std::memcpy(chunk.normals.data(), data + at, kNormalBytes);
    }
    if (ofs.ofsLayer != 0 && ofs.nLayers != 0) {
        const uint64_t at = skipSubHeader(data, size, ofs.ofsLayer, kMagicMCLY);
        if (rangeFits(at, ofs.nLayers, kLayerRecordSize, size)) {
            parseMCLY(data + at, static_cast<size_t>(ofs.nLayers) * kLayerRecordSize, chunk);
        }
    }
    SizedData sized;
    if (ofs.sizeAlpha != 0 && ofs.ofsAlpha != 0 &&
        locateSizedSubChunk(data, size, ofs.ofsAlpha, ofs.sizeAlpha, kMagicMCAL, sized)) {
        // A bare header holds no maps.
        if (sized.size != 0) parseMCAL(data + sized.at, static_cast<size_t>(sized.size), chunk);
    }
    if (ofs.ofsLiquid != 0 && ofs.sizeLiquid > kSubHeaderSize &&
        locateSizedSubChunk(data, size, ofs.ofsLiquid, ofs.sizeLiquid, kMagicMCLQ, sized)) {
        parseMCLQ(data + sized.at, static_cast<size_t>(sized.size), index, chunk.flags, terrain);
    }
}

void ADTLoader::parseMCVT(const uint8_t* data, size_t size, ADTChunk& chunk) {
    if (size < kHeightBytes) {
        logLine(LogLevel::Warn, "MCVT chunk too small: ", size, " bytes");
        return;
    }
    float lowest = FLT_MAX;
    float highest = -FLT_MAX;
    for (size_t i = 0; i < chunk.heights.size(); ++i) {
        const float value = loadF32LE(data + 4 * i);
        chunk.heights[i] = value;
        // A NaN passes neither comparison, so it moves neither bound.
        if (value < lowest) lowest = value;
        if (value > highest) highest = value;
    }
    chunk.hasHeights = true;
    if (!mcvtRangeLogged.exchange(true, std::memory_order_relaxed)) {
        logLine(LogLevel::Info, "MCVT height range: [", lowest, ", ", highest, "]", " (heights[0]=", chunk.heights[0],
                " heights[8]=", chunk.heights[8], " heights[136]=", chunk.heights[136],
                " heights[144]=", chunk.heights[144], ")");
    }
}

void ADTLoader::parseMCNR(const uint8_t* data, size_t size, ADTChunk& chunk) {
    if (size < kNormalBytes) {
        logLine(LogLevel::Warn, "MCNR chunk too small: ", size, " bytes");
        return;
    }
    std::memcpy(chunk.normals.data(), data, kNormalBytes);
}

void ADTLoader::parseMCLY(const uint8_t* data, size_t size, ADTChunk& chunk) {
    size_t count = size / kLayerRecordSize;
    if (count > kMaxLayers) {
        logLine(LogLevel::Warn, "More than 4 texture layers: ", count);
        count = kMaxLayers;
    }
    ByteReader in(data, count * kLayerRecordSize);
    for (size_t i = 0; i < count; ++i) {
        ADTTextureLayer layer;
        in.readU32(layer.textureId);
        in.readU32(layer.flags);
        in.readU32(layer.alphaOffset);
        in.readU32(layer.effectId);
        if (adt::takeLogSlot(mclyLinesUsed, kMclyLineLimit)) {
            logLine(LogLevel::Debug, "  MCLY[", i, "]: texId=", layer.textureId, " flags=0x", Hex{layer.flags},
                    " alphaOfs=", layer.alphaOffset, " useAlpha=", (layer.flags & 0x100) ? 1 : 0,
                    " compressed=", (layer.flags & 0x200) ? 1 : 0);
        }
        chunk.layers.push_back(layer);
    }
}

void ADTLoader::parseMCAL(const uint8_t* data, size_t size, ADTChunk& chunk) {
    chunk.alphaMap.assign(data, data + size);
}

}  // namespace varnu

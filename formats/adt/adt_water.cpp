// Water of a terrain tile: the tile-wide MH2O chunk and the legacy MCLQ sub-chunk of a map chunk.
//
// MH2O payload (offsets from its first byte):
//   0      256 entries of 12 bytes: offsetInstances u32, layerCount u32, one unread u32
//   instances, 24 bytes each: liquidType u16, vertexFormat u16, minHeight f32, maxHeight f32,
//          xOffset u8, yOffset u8, width u8, height u8, offsetExistsBitmap u32, offsetVertexData u32
//   exists bitmap: one bit per cell of the instance's rectangle, row by row, low bit first
//   vertex data: (width + 1) x (height + 1) float heights first, except in vertex format 2
// MCLQ data: minHeight f32, maxHeight f32, 81 vertices of 8 bytes (height at bytes 4-7),
//   64 tile bytes, 720 bytes in all. A tile holds liquid unless its low four bits are all set
//   (0x0F); its high bits (0x40 fishable, 0x80 deep water) describe the water, not dryness.
//
// Both end up as ADTWaterLayer, whose exists mask covers the whole 8 x 8 cell grid of the chunk.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "core/byte_reader.h"
#include "core/log_line.h"
#include "formats/adt/adt_loader.h"
#include "formats/adt/adt_parse_util.h"

namespace varnu {

namespace {

constexpr size_t kTableEntrySize = 12;
constexpr size_t kTableSize = kAdtChunkCount * kTableEntrySize;  // 3072
constexpr size_t kInstanceSize = 24;
// More instances than this in one chunk is taken as a damaged table, not as water.
constexpr uint32_t kMaxInstancesPerChunk = 16;
constexpr uint16_t kFormatWithoutHeights = 2;
constexpr int kGrid = kAdtCellsPerSide;
constexpr size_t kMaskBytes = 8;

constexpr size_t kMclqSize = 720;
constexpr size_t kMclqVertexCount = 81;
constexpr size_t kMclqVertexSize = 8;
constexpr size_t kMclqTilesAt = 8 + kMclqVertexCount * kMclqVertexSize;  // 656
constexpr size_t kMclqTileCount = 64;
// The MCLQ line repeats for every wet chunk; a handful per process shows what the files hold.
std::atomic<uint32_t> mclqLinesUsed{0};
constexpr uint32_t kMclqLineLimit = 5;

struct LiquidInstance {
    uint16_t liquidType = 0, vertexFormat = 0;
    float minHeight = 0, maxHeight = 0;
    uint8_t xOffset = 0, yOffset = 0, width = 0, height = 0;
    uint32_t offsetExistsBitmap = 0, offsetVertexData = 0;
};

LiquidInstance readInstance(const uint8_t* data, size_t size, uint64_t at) {
    ByteReader in;
    ByteReader(data, size).slice(at, kInstanceSize, in);  // the caller checked that it fits
    LiquidInstance inst;
    in.readU16(inst.liquidType);
    in.readU16(inst.vertexFormat);
    in.readF32(inst.minHeight);
    in.readF32(inst.maxHeight);
    in.readU8(inst.xOffset);
    in.readU8(inst.yOffset);
    in.readU8(inst.width);
    in.readU8(inst.height);
    in.readU32(inst.offsetExistsBitmap);
    in.readU32(inst.offsetVertexData);
    return inst;
}

// Built on the stack: an instance that turns out dry costs no allocation.
using CellMask = std::array<uint8_t, kMaskBytes>;

void setMaskBit(CellMask& mask, int row, int column) {
    mask[static_cast<size_t>(row)] |= static_cast<uint8_t>(1u << column);
}

// One instance as a layer; false when it covers no cell of the chunk.
bool instanceLayer(const uint8_t* data, size_t size, const LiquidInstance& inst, ADTWaterLayer& layer) {
    if (inst.width == 0 || inst.height == 0) return false;
    // An offset past the grid leaves no cell inside it; clipping would go negative.
    if (inst.xOffset >= kGrid || inst.yOffset >= kGrid) return false;
    const int w = std::min<int>(inst.width, kGrid - inst.xOffset);
    const int h = std::min<int>(inst.height, kGrid - inst.yOffset);

    const uint64_t bitmapBytes = (uint64_t(w) * h + 7) / 8;
    const bool hasBitmap = inst.offsetExistsBitmap != 0 && rangeFits(inst.offsetExistsBitmap, bitmapBytes, 1, size);
    CellMask mask{};
    bool any = false;
    for (int r = 0; r < h; ++r) {
        for (int j = 0; j < w; ++j) {
            if (hasBitmap) {
                const int bit = r * w + j;
                if (!(data[inst.offsetExistsBitmap + bit / 8] & (1u << (bit % 8)))) continue;
            }
            setMaskBit(mask, inst.yOffset + r, inst.xOffset + j);
            any = true;
        }
    }
    if (!any) return false;

    const size_t n = static_cast<size_t>(w + 1) * static_cast<size_t>(h + 1);
    if (inst.offsetVertexData != 0 && inst.vertexFormat != kFormatWithoutHeights &&
        rangeFits(inst.offsetVertexData, n, 4, size)) {
        layer.heights.resize(n);
        for (size_t i = 0; i < n; ++i) layer.heights[i] = loadF32LE(data + inst.offsetVertexData + 4 * i);
    } else {
        layer.heights.assign(n, inst.minHeight);
    }
    layer.liquidType = inst.liquidType;
    layer.minHeight = inst.minHeight;
    layer.maxHeight = inst.maxHeight;
    layer.xOffset = inst.xOffset;
    layer.yOffset = inst.yOffset;
    layer.width = static_cast<uint8_t>(w);
    layer.height = static_cast<uint8_t>(h);
    layer.existsMask.assign(mask.begin(), mask.end());
    return true;
}

uint16_t mclqLiquidType(uint32_t chunkFlags) {
    // Tested in this order, so the lowest bit wins.
    if (chunkFlags & 0x8) return 1;
    if (chunkFlags & 0x10) return 2;
    if (chunkFlags & 0x20) return 3;
    return 0;
}

constexpr uint8_t kMclqNoLiquid = 0x0F;

bool mclqTileWet(uint8_t tile) { return (tile & kMclqNoLiquid) != kMclqNoLiquid; }

}  // namespace

void ADTLoader::parseMH2O(const uint8_t* data, size_t size, ADTTerrain& terrain) {
    if (size < kTableSize) {
        logLine(LogLevel::Warn, "MH2O chunk too small for headers: ", size, " bytes");
        return;
    }
    size_t added = 0;
    for (int c = 0; c < kAdtChunkCount; ++c) {
        const uint32_t offsetInstances = loadU32LE(data + c * kTableEntrySize);
        const uint32_t layerCount = loadU32LE(data + c * kTableEntrySize + 4);
        if (offsetInstances == 0 || layerCount == 0 || offsetInstances >= size) continue;
        if (layerCount > kMaxInstancesPerChunk) {
            logLine(LogLevel::Warn, "MH2O: Invalid layer count ", layerCount, " for chunk ", c);
            continue;
        }
        for (uint32_t k = 0; k < layerCount; ++k) {
            const uint64_t at = uint64_t(offsetInstances) + uint64_t(k) * kInstanceSize;
            if (!rangeFits(at, 1, kInstanceSize, size)) break;
            ADTWaterLayer layer;
            if (!instanceLayer(data, size, readInstance(data, size, at), layer)) continue;
            terrain.waterLayers[static_cast<size_t>(c)].push_back(std::move(layer));
            ++added;
        }
    }
    logLine(LogLevel::Debug, "Loaded MH2O water data: ", added, " liquid layers across ", size, " bytes");
}

void ADTLoader::parseMCLQ(const uint8_t* data, size_t size, int chunkIndex, uint32_t chunkFlags, ADTTerrain& terrain) {
    if (size < kMclqSize) return;
    if (static_cast<unsigned>(chunkIndex) >= static_cast<unsigned>(kAdtChunkCount)) return;

    CellMask mask{};
    bool any = false;
    for (size_t t = 0; t < kMclqTileCount; ++t) {
        if (!mclqTileWet(data[kMclqTilesAt + t])) continue;
        setMaskBit(mask, static_cast<int>(t / kGrid), static_cast<int>(t % kGrid));
        any = true;
    }
    if (!any) return;

    ADTWaterLayer layer;
    layer.liquidType = mclqLiquidType(chunkFlags);
    layer.minHeight = loadF32LE(data);
    layer.maxHeight = loadF32LE(data + 4);
    layer.width = kGrid;
    layer.height = kGrid;
    layer.heights.resize(kMclqVertexCount);
    bool anyUsable = false;
    for (size_t v = 0; v < kMclqVertexCount; ++v) {
        const float value = loadF32LE(data + 8 + v * kMclqVertexSize + 4);
        layer.heights[v] = value;
        if (value != 0.0f && std::isfinite(value)) anyUsable = true;
    }
    // Files that leave the vertex heights empty mean a flat surface at the water level.
    if (!anyUsable) std::fill(layer.heights.begin(), layer.heights.end(), layer.maxHeight);
    layer.existsMask.assign(mask.begin(), mask.end());

    const uint16_t liquidType = layer.liquidType;
    const float minHeight = layer.minHeight;
    const float maxHeight = layer.maxHeight;
    terrain.waterLayers[static_cast<size_t>(chunkIndex)].push_back(std::move(layer));
    if (adt::takeLogSlot(mclqLinesUsed, kMclqLineLimit)) {
        logLine(LogLevel::Info, "MCLQ[", chunkIndex, "]: type=", liquidType, " height=[", minHeight, ",", maxHeight, "]");
    }
}

}  // namespace varnu

#pragma once

// Builds ADT terrain tiles: top-level chunks in the order they are added, map chunks (MCNK with
// their sub-chunks, in any of the three ways files lay out the sub-chunk offsets), tile-wide
// MH2O water and legacy MCLQ water. Independent of the reader, so it can seed a fuzzer too.
//
//   AdtBuilder().version(18).names("MTEX", {"a.blp"}).mapChunk(AdtMapChunk::flat(1.0f)).bytes()

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varnu::test {

/// How the offsets in an MCNK header find the sub-chunks.
enum class AdtOffsets {
    PayloadToHeader,  // counted from the payload's first byte, pointing at each 8-byte sub-header
    PayloadToData,    // counted from the payload's first byte; sub-chunks stored without headers
    ChunkToHeader,    // counted from the MCNK chunk's own header, pointing at each sub-header
                      // (the game's own files)
};

struct AdtLayer {
    uint32_t textureId = 0, flags = 0, alphaOffset = 0, effectId = 0;
};

/// One MCNK chunk. A sub-chunk left empty (nullopt) is not written and its offset stays 0.
struct AdtMapChunk {
    uint32_t flags = 0, indexX = 0, indexY = 0, areaId = 0;
    uint16_t holes = 0;
    std::array<uint8_t, 16> lowQualityTextureMap{};
    std::array<uint8_t, 8> noEffectDoodad{};
    std::array<float, 3> position{};
    std::optional<std::vector<float>> heights;    // MCVT, written as given (145 for a whole one)
    std::optional<std::vector<int8_t>> normals;   // MCNR, padded to 448 bytes as in game files
    std::vector<AdtLayer> layers;                 // MCLY; nLayers is their count
    std::optional<std::vector<uint8_t>> alpha;    // MCAL
    std::optional<std::vector<uint8_t>> liquid;   // MCLQ data, see mclqData
    AdtOffsets offsets = AdtOffsets::ChunkToHeader;

    /// A chunk with 145 heights equal to `height` and one texture layer.
    static AdtMapChunk flat(float height);
};

/// The MCNK payload (without the chunk's own header). Header fields at their file offsets.
std::vector<uint8_t> mcnkPayload(const AdtMapChunk& chunk);

/// MCNK header offsets of the fields tests patch.
constexpr size_t kMcnkOfsHeight = 20;
constexpr size_t kMcnkOfsNormal = 24;
constexpr size_t kMcnkOfsLayer = 28;
constexpr size_t kMcnkOfsAlpha = 36;
constexpr size_t kMcnkSizeAlpha = 40;
constexpr size_t kMcnkOfsLiquid = 96;
constexpr size_t kMcnkSizeLiquid = 100;

/// 720 bytes of MCLQ data: the two heights, 81 vertices (height at bytes 4-7 of each; `heights`
/// holds 81 values or is empty for all 0) and 64 tile bytes.
std::vector<uint8_t> mclqData(float minHeight, float maxHeight, const std::vector<float>& heights,
                              const std::array<uint8_t, 64>& tiles);

/// One MH2O liquid instance. A bitmap or height list left empty is written with offset 0.
struct AdtLiquid {
    uint16_t liquidType = 0, vertexFormat = 0;
    float minHeight = 0, maxHeight = 0;
    uint8_t xOffset = 0, yOffset = 0, width = 8, height = 8;
    std::optional<std::vector<uint8_t>> existsBitmap;
    std::optional<std::vector<float>> heights;
};

/// The instances of each of the 256 map chunks.
using AdtWater = std::array<std::vector<AdtLiquid>, 256>;

/// The MH2O payload: the 3072-byte chunk table, then each chunk's instances, then their
/// bitmaps and heights. `water[c]` lists the instances of map chunk c.
std::vector<uint8_t> mh2oPayload(const AdtWater& water);

/// MH2O table entry offsets, for patching: entry c starts at 12 * c.
constexpr size_t kMh2oEntrySize = 12;

struct AdtDoodad {
    uint32_t nameId = 0, uniqueId = 0;
    std::array<float, 3> position{}, rotation{};
    uint16_t scale = 1024, flags = 0;
};

struct AdtWmo {
    uint32_t nameId = 0, uniqueId = 0;
    std::array<float, 3> position{}, rotation{}, boundsMin{}, boundsMax{};
    uint16_t flags = 0, doodadSet = 0, nameSet = 0, scale = 1024;
};

class AdtBuilder {
public:
    AdtBuilder& version(uint32_t value);
    /// The start of every terrain tile: MVER 18, then an MHDR of 64 zero bytes.
    AdtBuilder& tileHeader();
    /// A name-list chunk ("MTEX", "MMDX", "MWMO"): each name followed by a zero byte.
    AdtBuilder& names(const std::string& tag, const std::vector<std::string>& list);
    AdtBuilder& doodads(const std::vector<AdtDoodad>& records);  // MDDF
    AdtBuilder& wmos(const std::vector<AdtWmo>& records);        // MODF
    AdtBuilder& water(const AdtWater& water);  // MH2O
    AdtBuilder& mapChunk(const AdtMapChunk& chunk);              // MCNK
    /// `count` copies of `chunk`, the 256 of a whole tile by default.
    AdtBuilder& mapChunks(const AdtMapChunk& chunk, int count = 256);
    /// Any chunk with the given payload.
    AdtBuilder& chunk(const std::string& tag, const std::vector<uint8_t>& payload);

    std::vector<uint8_t> bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace varnu::test

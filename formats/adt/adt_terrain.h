#pragma once

// The records of one ADT terrain tile in memory, as ADTLoader::load fills them.
//
// A tile is a 16 by 16 grid of map chunks; chunk i is the i-th MCNK chunk of the file (row i / 16,
// column i % 16). All numbers in the file are little-endian. A fresh record has every number
// zero, every flag false and every list empty, which is also what a chunk that the file does not
// provide keeps.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace varnu {

/// The grid of a map chunk: 8 by 8 cells, 9 by 9 outer vertices, 8 by 8 inner ones.
constexpr int kAdtCellsPerSide = 8;
/// 9 x 9 outer plus 8 x 8 inner vertices.
constexpr int kAdtVertexCount = 145;
/// A tile is 16 x 16 map chunks.
constexpr int kAdtChunkCount = 256;

/// One MCLY entry (16 bytes in the file, these four uint32 in order).
///   flags 0x100: the layer has an alpha map; 0x200: that map is compressed (both only kept).
struct ADTTextureLayer {
    uint32_t textureId = 0;    // index into ADTTerrain::textureNames
    uint32_t flags = 0;
    uint32_t alphaOffset = 0;  // where this layer's map starts inside ADTChunk::alphaMap
    uint32_t effectId = 0;
};

/// One map chunk: the fields of its 128-byte MCNK header, its heights (MCVT), normals (MCNR),
/// up to four texture layers (MCLY) and their alpha maps (MCAL), kept as stored.
///
/// The 145 heights are relative to position[2] and form 17 rows alternating between 9 outer and
/// 8 inner vertices: outer (column x, row y; 0..8) at y * 17 + x, inner (0..7) at y * 17 + 9 + x.
struct ADTChunk {
    uint32_t flags = 0;    // 0x8, 0x10, 0x20 choose the liquid type of MCLQ water
    uint32_t indexX = 0;   // as stored; the chunk's place comes from file order, not from these
    uint32_t indexY = 0;
    uint32_t areaId = 0;
    uint16_t holes = 0;    // bit (column / 2) + 4 * (row / 2): that 2 x 2 block of cells is a hole
    std::array<uint8_t, 8> noEffectDoodad{};         // header bytes 80-87
    std::array<uint8_t, 16> lowQualityTextureMap{};  // header bytes 64-79
    std::array<float, 3> position{};                 // third value: the base height
    std::array<float, kAdtVertexCount> heights{};    // meaningful only when hasHeights
    bool hasHeights = false;
    std::vector<ADTTextureLayer> layers;             // at most four, file order
    std::vector<uint8_t> alphaMap;                   // MCAL bytes as stored (maybe compressed)
    std::array<int8_t, kAdtVertexCount * 3> normals{};  // x, y, z per vertex, as stored

    /// The outer-grid height at column `x`, row `y`; 0 when either lies outside 0..8.
    /// Does not look at hasHeights.
    float getHeight(int x, int y) const;
};

/// One liquid surface of a map chunk, from an MH2O instance or a legacy MCLQ sub-chunk.
/// The cells covered lie inside the chunk's 8 by 8 grid; existsMask holds one bit per cell of
/// that whole grid (row r, column c is bit c of byte r) and is always 8 bytes.
struct ADTWaterLayer {
    uint16_t liquidType = 0;    // MH2O: as stored; MCLQ: 0 to 3 from the chunk flags
    uint16_t vertexFormat = 0;  // always 0 as loaded
    float minHeight = 0.0f;
    float maxHeight = 0.0f;     // the water level the tool's writers use
    uint8_t xOffset = 0;        // first cell column covered
    uint8_t yOffset = 0;        // first cell row covered
    uint8_t width = 0;          // cell columns covered, after clipping to the grid
    uint8_t height = 0;         // cell rows covered, after clipping
    std::vector<float> heights;       // (width + 1) x (height + 1), row by row
    std::vector<uint8_t> existsMask;  // 8 bytes; a set bit marks a cell holding liquid
};

/// One MDDF record (36 bytes): nameId u32, uniqueId u32, position f32[3], rotation f32[3],
/// scale u16, flags u16. Floats that are not finite are stored as 0.
struct ADTDoodadPlacement {
    uint32_t nameId = 0;
    uint32_t uniqueId = 0;
    std::array<float, 3> position{};
    std::array<float, 3> rotation{};
    uint16_t scale = 0;
    uint16_t flags = 0;
};

/// One MODF record (64 bytes): nameId u32, uniqueId u32, position, rotation, boundsMin and
/// boundsMax f32[3] each, flags, doodadSet, nameSet, scale u16 each. Floats that are not finite
/// are stored as 0; a scale of 0 is stored as 1024 (1.0 in the format's fixed point).
struct ADTWMOPlacement {
    uint32_t nameId = 0;
    uint32_t uniqueId = 0;
    std::array<float, 3> position{};
    std::array<float, 3> rotation{};
    std::array<float, 3> boundsMin{};
    std::array<float, 3> boundsMax{};
    uint16_t flags = 0;
    uint16_t doodadSet = 0;
    uint16_t nameSet = 0;
    uint16_t scale = 0;
};

/// One terrain tile. `loaded` false is the failure value (only for an empty buffer).
struct ADTTerrain {
    bool loaded = false;
    uint32_t version = 0;  // MVER; 0 without a usable MVER chunk
    int32_t tileX = 0;     // set by the caller (from the file name), never by the loader
    int32_t tileY = 0;
    std::array<ADTChunk, kAdtChunkCount> chunks{};
    std::vector<std::string> textureNames;  // MTEX, file order
    std::vector<std::string> doodadNames;   // MMDX
    std::vector<std::string> wmoNames;      // MWMO
    std::vector<ADTDoodadPlacement> doodadPlacements;  // MDDF
    std::vector<ADTWMOPlacement> wmoPlacements;        // MODF
    /// Per map chunk, its water layers in the order read (MH2O layers before MCLQ ones when the
    /// MH2O chunk comes first in the file).
    std::array<std::vector<ADTWaterLayer>, kAdtChunkCount> waterLayers{};
};

}  // namespace varnu

#pragma once

// The geometry of one group of a WMO building (a room, a wing, an outdoor part), as read from its
// own group file "<root stem>_NNN.wmo" by WMOLoader::loadGroup.
//
// Group file layout (little-endian): top-level chunks (tag, uint32 size, data), an MVER chunk and
// a MOGP chunk. MOGP data starts with a 68-byte header, then sub-chunks of the same form:
//   MOGP header:  0 group name offset u32 (not kept)   4 descriptive name offset u32 (not kept)
//                 8 flags u32   12 bounds min f32[3]   24 bounds max f32[3]
//                36 portal start u16   38 portal count u16   40 batch counts, padding (not kept)
//                48 fog indices u8[4]  52 liquid type u32  56 twelve bytes (not kept)
//   MOVT 12 bytes: position f32[3]      MONR 12 bytes: normal f32[3]     MOTV 8 bytes: uv f32[2]
//   MOVI 2 bytes: triangle index u16    MOCV 4 bytes: colour B, G, R, A
//   MOPY 2 bytes: triangle flag u8, material u8 (not kept)
//   MOBA 24 bytes: 0 box (12 bytes, not kept), 12 start index u32, 16 count u16, 18 min index u16,
//                  20 max index u16, 22 flags u8, 23 material u8
//   MLIQ: the liquid header (30 bytes, below), xVerts * yVerts vertex entries of 8 bytes (4 not
//         kept, then the height f32) or of 4 bytes (the height alone), xTiles * yTiles flag bytes.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace varnu {

/// One vertex: position, normal, texture coordinate and colour (red, green, blue, alpha in 0..1).
/// A vertex made from a MOVT point starts with normal (0, 0, 1), uv (0, 0) and colour (1, 1, 1, 1).
struct WMOVertex {
    std::array<float, 3> position{};
    std::array<float, 3> normal{0.0f, 0.0f, 1.0f};
    std::array<float, 2> texCoord{};
    std::array<float, 4> color{1.0f, 1.0f, 1.0f, 1.0f};
};

/// One render batch: a range of `indices` drawn with one of the model's materials.
struct WMOBatch {
    uint32_t startIndex = 0;
    uint16_t count = 0;
    uint16_t minIndex = 0;
    uint16_t maxIndex = 0;
    uint8_t flags = 0;
    uint8_t material = 0;
};

/// MLIQ header, 30 bytes: 0 xVerts u32, 4 yVerts u32, 8 xTiles u32, 12 yTiles u32,
/// 16 corner f32[3], 28 material id u16.
struct WMOLiquidHeader {
    uint32_t xVerts = 0;
    uint32_t yVerts = 0;
    uint32_t xTiles = 0;
    uint32_t yTiles = 0;
    std::array<float, 3> corner{};
    uint16_t materialId = 0;
};

/// One group of a building. A slot made by WMOLoader::load has every number zero and every list
/// and string empty; WMOLoader::loadGroup fills it.
struct WMOGroup {
    static constexpr uint32_t kInteriorFlag = 0x2000;

    uint32_t flags = 0;
    std::array<float, 3> boundsMin{};
    std::array<float, 3> boundsMax{};
    uint16_t portalStart = 0;  // first entry of the model's portalRefs
    uint16_t portalCount = 0;
    std::array<uint32_t, 4> fogIndices{};
    uint32_t liquidType = 0;
    uint32_t groupIndex = 0;  // the index the group was loaded under
    std::vector<WMOVertex> vertices;
    std::vector<uint16_t> indices;  // three per triangle
    std::vector<WMOBatch> batches;
    std::vector<uint8_t> triangleFlags;
    WMOLiquidHeader liquid;  // of the last MLIQ chunk
    std::vector<float> liquidHeights;  // one per liquid vertex, row by row
    std::vector<uint8_t> liquidTileFlags;
    std::string name;  // never set by the group reader
};

}  // namespace varnu

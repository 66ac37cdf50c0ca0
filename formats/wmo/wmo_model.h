#pragma once

// A WMO building in memory: what WMOLoader::load reads from the root file, plus one WMOGroup
// slot per group that WMOLoader::loadGroup fills from the group files.
//
// Root file layout (little-endian): a sequence of chunks, each a 32-bit tag (stored with its
// letters reversed: "REVM" for MVER), a uint32 data size and the data.
//   MVER u32 version
//   MOHD 0 textures u32, 4 groups u32, 8 portals u32, 12 lights u32, 16 doodad names u32,
//        20 doodads u32, 24 doodad sets u32, 28 ambient colour B, G, R, A, 32 building id u32
//        (not kept), 36 bounds min f32[3], 48 bounds max f32[3]
//   MOTX, MOGN, MODN  NUL-terminated names one after another, padded with extra NULs
//   MOMT 64-byte materials  MOGI 32-byte group infos  MOPV 12-byte portal points
//   MOPT 20-byte portals    MOPR 8-byte portal refs   MOLT 48-byte lights
//   MODS 32-byte doodad sets  MODD 40-byte doodads
// Cross references (texture offsets, portal ranges, name offsets, set ranges) are stored as read;
// whoever follows one checks it.

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "formats/wmo/wmo_group.h"

namespace varnu {

/// MOMT record, 64 bytes: 0 flags, 4 shader, 8 blend mode, 12 texture1, 16 colour1, 24 texture2,
/// 28 colour2, 36 texture3, 40 colour3 (u32 each); 20, 32 and 44..63 are not kept.
/// A texture field is the byte offset of its name inside the MOTX data, exactly as stored;
/// WMOModel::textureIndexByOffset turns it into an index of WMOModel::textures.
struct WMOMaterial {
    uint32_t flags = 0;
    uint32_t shader = 0;
    uint32_t blendMode = 0;
    uint32_t texture1 = 0;
    uint32_t color1 = 0;  // bytes B, G, R, A as stored
    uint32_t texture2 = 0;
    uint32_t color2 = 0;
    uint32_t texture3 = 0;
    uint32_t color3 = 0;
};

/// MOGI record, 32 bytes, the same fields in the same order.
struct WMOGroupInfo {
    uint32_t flags = 0;
    std::array<float, 3> boundsMin{};
    std::array<float, 3> boundsMax{};
    int32_t nameOffset = 0;  // into WMOModel::groupNameBlock
};

/// MOPT record, 20 bytes: 0 start vertex u16, 2 vertex count u16; 4..19 (the plane) not kept.
struct WMOPortal {
    uint16_t startVertex = 0;  // into WMOModel::portalVertices
    uint16_t vertexCount = 0;
};

/// MOPR record, 8 bytes, the same fields in the same order.
struct WMOPortalRef {
    uint16_t portalIndex = 0;
    uint16_t groupIndex = 0;
    int16_t side = 0;
    uint16_t reserved = 0;
};

/// MOLT record, 48 bytes, the same fields in the same order.
struct WMOLight {
    uint8_t type = 0;
    uint8_t useAttenuation = 0;
    std::array<uint8_t, 2> reserved{};
    std::array<uint8_t, 4> color{};  // B, G, R, A as stored
    std::array<float, 3> position{};
    float intensity = 0.0f;
    std::array<float, 4> extra{};
    float attenuationStart = 0.0f;
    float attenuationEnd = 0.0f;
};

/// MODD record, 40 bytes: 0 name offset in the low 24 bits (the top 8 bits are flags, dropped),
/// 4 position f32[3], 16 rotation quaternion f32[4] in file order, 32 scale f32,
/// 36 colour bytes B, G, R, A (kept as red, green, blue, alpha in 0..1).
struct WMODoodad {
    uint32_t nameOffset = 0;  // a key of WMOModel::doodadNames
    std::array<float, 3> position{};
    std::array<float, 4> rotation{};
    float scale = 0.0f;
    std::array<float, 4> color{};
};

/// MODS record, 32 bytes, the same bytes in memory: the name is padded with NULs and need not
/// be terminated.
struct WMODoodadSet {
    std::array<char, 20> name{};
    uint32_t firstDoodad = 0;  // into WMOModel::doodads
    uint32_t doodadCount = 0;
    uint32_t reserved = 0;
};

struct WMOModel {
    /// Most groups a building may announce: a header above it is clamped, so a hostile count
    /// cannot make the loader allocate millions of group slots.
    static constexpr uint32_t kMaxGroups = 4096;

    uint32_t version = 0;
    // Header counts, kept as stored; only nGroups is acted on (at most kMaxGroups after loading).
    uint32_t nTextures = 0;
    uint32_t nGroups = 0;
    uint32_t nPortals = 0;
    uint32_t nLights = 0;
    uint32_t nDoodadNames = 0;
    uint32_t nDoodadDefs = 0;
    uint32_t nDoodadSets = 0;
    std::array<float, 3> ambientColor{};  // red, green, blue in 0..1
    std::array<float, 3> boundsMin{};
    std::array<float, 3> boundsMax{};
    std::vector<WMOMaterial> materials;
    std::vector<std::string> textures;  // non-empty MOTX names in file order
    /// Byte offset of a name inside the MOTX data to that name's index in `textures`.
    std::unordered_map<uint32_t, uint32_t> textureIndexByOffset;
    std::vector<WMOGroupInfo> groupInfos;
    std::vector<WMOGroup> groups;  // exactly nGroups slots after loading
    std::vector<WMOPortal> portals;
    std::vector<std::array<float, 3>> portalVertices;
    std::vector<WMOPortalRef> portalRefs;
    std::vector<WMOLight> lights;
    /// Byte offset of a name inside the MODN data to that name.
    std::unordered_map<uint32_t, std::string> doodadNames;
    std::vector<WMODoodad> doodads;
    std::vector<WMODoodadSet> doodadSets;
    std::vector<std::string> groupNames;  // MOGN names up to the first empty one
    std::vector<uint8_t> groupNameBlock;  // the MOGN data as stored
};

}  // namespace varnu

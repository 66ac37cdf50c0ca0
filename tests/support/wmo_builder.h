#pragma once

// Builds WMO building files for tests and fuzz seeds: root files chunk by chunk in call order,
// and group files as an MVER chunk, a MOGP chunk (68-byte header, then sub-chunks in call order)
// and any further top-level chunks. Records are written field by field in the file's layout;
// chunk() and subChunk() add anything else, including chunks whose size field lies.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/byte_writer.h"

namespace varnu::test {

using Vec3 = std::array<float, 3>;

struct WmoHeaderFixture {
    uint32_t textures = 0;
    uint32_t groups = 0;
    uint32_t portals = 0;
    uint32_t lights = 0;
    uint32_t doodadNames = 0;
    uint32_t doodads = 0;
    uint32_t doodadSets = 0;
    uint32_t ambientBGRA = 0;  // bytes B, G, R, A from the low byte up
    uint32_t buildingId = 0;
    Vec3 boundsMin{};
    Vec3 boundsMax{};
};

struct WmoMaterialFixture {
    uint32_t flags = 0, shader = 0, blendMode = 0;
    uint32_t texture1 = 0, color1 = 0, texture2 = 0, color2 = 0, texture3 = 0, color3 = 0;
};

struct WmoGroupInfoFixture {
    uint32_t flags = 0;
    Vec3 boundsMin{}, boundsMax{};
    int32_t nameOffset = -1;
};

struct WmoPortalFixture {
    uint16_t startVertex = 0, vertexCount = 0;
};

struct WmoPortalRefFixture {
    uint16_t portalIndex = 0, groupIndex = 0;
    int16_t side = 1;
};

struct WmoLightFixture {
    uint8_t type = 0, useAttenuation = 0;
    uint32_t colorBGRA = 0;
    Vec3 position{};
    float intensity = 0, attenuationStart = 0, attenuationEnd = 0;
};

struct WmoDoodadSetFixture {
    std::string name;  // at most 20 bytes
    uint32_t firstDoodad = 0, doodadCount = 0;
};

struct WmoDoodadFixture {
    uint32_t nameWord = 0;  // name offset in the low 24 bits, flags in the top byte
    Vec3 position{};
    std::array<float, 4> rotation{0, 0, 0, 1};
    float scale = 1;
    uint32_t colorBGRA = 0xFFFFFFFF;
};

class WmoRootBuilder {
public:
    WmoRootBuilder& version(uint32_t value = 17);
    WmoRootBuilder& header(const WmoHeaderFixture& fields);
    /// A name chunk (MOTX, MOGN or MODN) holding `block` as it stands; write its NULs with
    /// std::string literals ("a.blp\0"s).
    WmoRootBuilder& names(const std::string& tag, const std::string& block);
    WmoRootBuilder& materials(const std::vector<WmoMaterialFixture>& records);
    WmoRootBuilder& groupInfos(const std::vector<WmoGroupInfoFixture>& records);
    WmoRootBuilder& portalVertices(const std::vector<Vec3>& points);
    WmoRootBuilder& portals(const std::vector<WmoPortalFixture>& records);
    WmoRootBuilder& portalRefs(const std::vector<WmoPortalRefFixture>& records);
    WmoRootBuilder& lights(const std::vector<WmoLightFixture>& records);
    WmoRootBuilder& doodadSets(const std::vector<WmoDoodadSetFixture>& records);
    WmoRootBuilder& doodads(const std::vector<WmoDoodadFixture>& records);
    /// Any chunk; `declaredSize` replaces the true size in its header when given.
    WmoRootBuilder& chunk(const std::string& tag, const std::vector<uint8_t>& payload,
                          std::optional<uint32_t> declaredSize = std::nullopt);

    std::vector<uint8_t> bytes() const { return out_.data(); }

    /// A small building that has every chunk the reader keeps: two textures, two materials, two
    /// groups ("hall", "tower"), one portal, one light, two doodads in one set.
    static WmoRootBuilder sample();

private:
    ByteWriter out_;
};

struct WmoGroupHeaderFixture {
    uint32_t flags = 0;
    Vec3 boundsMin{}, boundsMax{};
    uint16_t portalStart = 0, portalCount = 0;
    std::array<uint8_t, 4> fogIndices{};
    uint32_t liquidType = 0;
};

struct WmoBatchFixture {
    uint32_t startIndex = 0;
    uint16_t count = 0, minIndex = 0, maxIndex = 0;
    uint8_t flags = 0, material = 0;
};

struct WmoLiquidFixture {
    uint32_t xVerts = 0, yVerts = 0, xTiles = 0, yTiles = 0;
    Vec3 corner{};
    uint16_t materialId = 0;
};

class WmoGroupBuilder {
public:
    WmoGroupBuilder& version(uint32_t value) { version_ = value; return *this; }
    WmoGroupBuilder& header(const WmoGroupHeaderFixture& fields) { header_ = fields; return *this; }
    WmoGroupBuilder& positions(const std::vector<Vec3>& points);                   // MOVT
    WmoGroupBuilder& indices(const std::vector<uint16_t>& values);                 // MOVI
    WmoGroupBuilder& triangleFlags(const std::vector<uint8_t>& flags);             // MOPY, material 0
    WmoGroupBuilder& normals(const std::vector<Vec3>& values);                     // MONR
    WmoGroupBuilder& texCoords(const std::vector<std::array<float, 2>>& values);  // MOTV
    WmoGroupBuilder& colors(const std::vector<uint32_t>& bgra);                    // MOCV
    WmoGroupBuilder& batches(const std::vector<WmoBatchFixture>& records);            // MOBA
    /// MLIQ: the 30-byte header, then `rest` (vertex entries and tile flags) as it stands.
    WmoGroupBuilder& liquid(const WmoLiquidFixture& fields, const std::vector<uint8_t>& rest);
    /// Any sub-chunk inside MOGP; `declaredSize` replaces the true size when given.
    WmoGroupBuilder& subChunk(const std::string& tag, const std::vector<uint8_t>& payload,
                              std::optional<uint32_t> declaredSize = std::nullopt);
    /// A top-level chunk written after the MOGP chunk.
    WmoGroupBuilder& trailingChunk(const std::string& tag, const std::vector<uint8_t>& payload);

    std::vector<uint8_t> bytes() const;

    /// One textured, coloured triangle with a batch and a 2 by 2 liquid, flags 0x8 (outdoor).
    static WmoGroupBuilder sample();

private:
    uint32_t version_ = 17;
    WmoGroupHeaderFixture header_;
    ByteWriter subChunks_;
    ByteWriter trailing_;
};

}  // namespace varnu::test

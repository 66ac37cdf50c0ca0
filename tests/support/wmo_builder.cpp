/*
 * Writes WMO root and group files as bytes for tests. Root methods encode a record list into a
 * payload with records() and append it through chunk() to out_, so chunks appear in call order. A
 * group builder keeps its sub-chunks and trailing chunks in separate writers and joins them only
 * in bytes(): MVER, then MOGP holding header_ and the sub-chunks, then the trailing chunks. So
 * header() may be called at any point before bytes().
 */
#include "tests/support/wmo_builder.h"

#include <stdexcept>

namespace varnu::test {

namespace {

void writeVec3(ByteWriter& w, const Vec3& v) { w.f32(v[0]).f32(v[1]).f32(v[2]); }

/// A chunk header and payload; the size field says `declaredSize` when given.
void writeChunk(ByteWriter& out, const std::string& tag, const std::vector<uint8_t>& payload,
                std::optional<uint32_t> declaredSize) {
    out.str(reversedTag(tag));
    // A declared size is written as given while the full payload still follows, so the size field
    // can claim more or fewer bytes than are really there.
    out.u32(declaredSize ? *declaredSize : static_cast<uint32_t>(payload.size()));
    out.bytes(payload);
}

// Each record is encoded in list order into one fresh writer; an empty list yields an empty
// payload, which is still written as a chunk of size 0.
template <typename Record, typename Write>
std::vector<uint8_t> records(const std::vector<Record>& list, Write write) {
    ByteWriter w;
    for (const Record& r : list) write(w, r);
    return w.take();
}

}  // namespace

// ---- root files ----

WmoRootBuilder& WmoRootBuilder::version(uint32_t value) { return chunk("MVER", ByteWriter().u32(value).take()); }

WmoRootBuilder& WmoRootBuilder::header(const WmoHeaderFixture& h) {
    ByteWriter w;
    // 64 bytes in all: nine words of counts and ids, both bounds corners, then the flags word.
    w.u32(h.textures).u32(h.groups).u32(h.portals).u32(h.lights);
    w.u32(h.doodadNames).u32(h.doodads).u32(h.doodadSets).u32(h.ambientBGRA).u32(h.buildingId);
    writeVec3(w, h.boundsMin);
    writeVec3(w, h.boundsMax);
    w.u32(0);  // flags, which the reader does not keep
    return chunk("MOHD", w.take());
}

WmoRootBuilder& WmoRootBuilder::names(const std::string& tag, const std::string& block) {
    return chunk(tag, std::vector<uint8_t>(block.begin(), block.end()));
}

WmoRootBuilder& WmoRootBuilder::materials(const std::vector<WmoMaterialFixture>& list) {
    return chunk("MOMT", records(list, [](ByteWriter& w, const WmoMaterialFixture& m) {
        // 64 bytes per material: six words ending in a zero, five more words, then 20 zero bytes;
        // only the fixture's fields carry values.
        w.u32(m.flags).u32(m.shader).u32(m.blendMode).u32(m.texture1).u32(m.color1).u32(0);
        w.u32(m.texture2).u32(m.color2).u32(0).u32(m.texture3).u32(m.color3).zeros(20);
    }));
}

WmoRootBuilder& WmoRootBuilder::groupInfos(const std::vector<WmoGroupInfoFixture>& list) {
    return chunk("MOGI", records(list, [](ByteWriter& w, const WmoGroupInfoFixture& g) {
        w.u32(g.flags);
        writeVec3(w, g.boundsMin);
        writeVec3(w, g.boundsMax);
        w.i32(g.nameOffset);
    }));
}

WmoRootBuilder& WmoRootBuilder::portalVertices(const std::vector<Vec3>& points) {
    return chunk("MOPV", records(points, writeVec3));
}

WmoRootBuilder& WmoRootBuilder::portals(const std::vector<WmoPortalFixture>& list) {
    return chunk("MOPT", records(list, [](ByteWriter& w, const WmoPortalFixture& p) {
        // 20 bytes per portal; every portal gets the same plane, normal (0, 0, 1) at distance 0,
        // whatever its vertices.
        w.u16(p.startVertex).u16(p.vertexCount).f32(0).f32(0).f32(1).f32(0);  // plane: normal, distance
    }));
}

WmoRootBuilder& WmoRootBuilder::portalRefs(const std::vector<WmoPortalRefFixture>& list) {
    return chunk("MOPR", records(list, [](ByteWriter& w, const WmoPortalRefFixture& r) {
        w.u16(r.portalIndex).u16(r.groupIndex).i16(r.side).u16(0);
    }));
}

WmoRootBuilder& WmoRootBuilder::lights(const std::vector<WmoLightFixture>& list) {
    return chunk("MOLT", records(list, [](ByteWriter& w, const WmoLightFixture& l) {
        w.u8(l.type).u8(l.useAttenuation).u16(0).u32(l.colorBGRA);
        writeVec3(w, l.position);
        w.f32(l.intensity).zeros(16).f32(l.attenuationStart).f32(l.attenuationEnd);
    }));
}

WmoRootBuilder& WmoRootBuilder::doodadSets(const std::vector<WmoDoodadSetFixture>& list) {
    return chunk("MODS", records(list, [](ByteWriter& w, const WmoDoodadSetFixture& s) {
        // The throw happens inside records() before chunk() runs, so the file is left unchanged.
        // Shorter names are padded to 20 bytes; "Set_$DefaultGlobal" has 18, so two zeros follow
        // it.
        if (s.name.size() > 20) throw std::invalid_argument("doodad set names have at most 20 bytes");
        w.str(s.name).zeros(20 - s.name.size()).u32(s.firstDoodad).u32(s.doodadCount).u32(0);
    }));
}

WmoRootBuilder& WmoRootBuilder::doodads(const std::vector<WmoDoodadFixture>& list) {
    return chunk("MODD", records(list, [](ByteWriter& w, const WmoDoodadFixture& d) {
        // The word goes out unchanged, so the caller must pack the offset and the flag bits into
        // it.
        w.u32(d.nameWord);
        writeVec3(w, d.position);
        for (float q : d.rotation) w.f32(q);
        w.f32(d.scale).u32(d.colorBGRA);
    }));
}

WmoRootBuilder& WmoRootBuilder::chunk(const std::string& tag, const std::vector<uint8_t>& payload,
                                      std::optional<uint32_t> declaredSize) {
    // Appends to out_; the same tag given twice gives two chunks, and no order of tags is checked.
    writeChunk(out_, tag, payload, declaredSize);
    return *this;
}

WmoRootBuilder WmoRootBuilder::sample() {
    using namespace std::string_literals;
    // The counts match what follows. MOTX puts wall.blp at 0 and roof.blp at 12 (8 characters plus
    // four NULs), which the materials' texture1 values 0 and 12 point at. MOGN puts "hall" at 0
    // and "tower" at 5, the groups' name offsets. MODN puts "lamp.m2" at 0 and "chair.m2" at 8,
    // the doodads' name words.
    WmoHeaderFixture header;
    header.textures = 2;
    header.groups = 2;
    header.portals = 1;
    header.lights = 1;
    header.doodadNames = 2;
    header.doodads = 2;
    header.doodadSets = 1;
    header.ambientBGRA = 0xFF403020;
    header.boundsMin = {-10, -10, 0};
    header.boundsMax = {10, 10, 8};
    WmoRootBuilder b;
    b.version(17).header(header);
    b.names("MOTX", "wall.blp\0\0\0\0roof.blp\0\0\0\0"s);
    b.materials({{1, 0, 0, 0, 0xFF808080}, {0, 2, 1, 12, 0xFFFFFFFF}});
    b.names("MOGN", "hall\0tower\0"s);
    b.groupInfos({{0x2000, {-10, -10, 0}, {10, 0, 8}, 0}, {0x8, {-10, 0, 0}, {10, 10, 8}, 5}});
    b.portalVertices({{0, 0, 0}, {0, 0, 4}, {4, 0, 4}, {4, 0, 0}});
    b.portals({{0, 4}});
    // Portal 0 uses all four MOPV points and is referenced from group 0 with side 1 and from group
    // 1 with side -1.
    b.portalRefs({{0, 0, 1}, {0, 1, -1}});
    b.lights({{1, 1, 0xFF00FFFF, {1, 2, 3}, 0.5f, 1.0f, 6.0f}});
    b.doodadSets({{"Set_$DefaultGlobal", 0, 2}});
    b.names("MODN", "lamp.m2\0chair.m2\0\0\0"s);
    b.doodads({{0, {1, 1, 0}, {0, 0, 0, 1}, 1.0f, 0xFFFFFFFF}, {8, {2, 2, 0}, {0, 0, 0.70710677f, 0.70710677f}, 0.5f, 0x80FF0000}});
    return b;
}

// ---- group files ----

WmoGroupBuilder& WmoGroupBuilder::positions(const std::vector<Vec3>& points) {
    return subChunk("MOVT", records(points, writeVec3));
}

WmoGroupBuilder& WmoGroupBuilder::indices(const std::vector<uint16_t>& values) {
    return subChunk("MOVI", records(values, [](ByteWriter& w, uint16_t i) { w.u16(i); }));
}

WmoGroupBuilder& WmoGroupBuilder::triangleFlags(const std::vector<uint8_t>& flags) {
    return subChunk("MOPY", records(flags, [](ByteWriter& w, uint8_t f) { w.u8(f).u8(0); }));
}

WmoGroupBuilder& WmoGroupBuilder::normals(const std::vector<Vec3>& values) {
    return subChunk("MONR", records(values, writeVec3));
}

WmoGroupBuilder& WmoGroupBuilder::texCoords(const std::vector<std::array<float, 2>>& values) {
    return subChunk("MOTV", records(values, [](ByteWriter& w, const std::array<float, 2>& uv) {
        w.f32(uv[0]).f32(uv[1]);
    }));
}

WmoGroupBuilder& WmoGroupBuilder::colors(const std::vector<uint32_t>& bgra) {
    return subChunk("MOCV", records(bgra, [](ByteWriter& w, uint32_t c) { w.u32(c); }));
}

WmoGroupBuilder& WmoGroupBuilder::batches(const std::vector<WmoBatchFixture>& list) {
    return subChunk("MOBA", records(list, [](ByteWriter& w, const WmoBatchFixture& b) {
        w.zeros(12).u32(b.startIndex).u16(b.count).u16(b.minIndex).u16(b.maxIndex).u8(b.flags).u8(b.material);
    }));
}

WmoGroupBuilder& WmoGroupBuilder::liquid(const WmoLiquidFixture& s, const std::vector<uint8_t>& rest) {
    ByteWriter w;
    // The fixed part is 30 bytes: four counts, the corner and the material id. `rest` is appended
    // unchecked, so its length need not agree with the vertex and tile counts.
    w.u32(s.xVerts).u32(s.yVerts).u32(s.xTiles).u32(s.yTiles);
    writeVec3(w, s.corner);
    w.u16(s.materialId).bytes(rest);
    return subChunk("MLIQ", w.take());
}

WmoGroupBuilder& WmoGroupBuilder::subChunk(const std::string& tag, const std::vector<uint8_t>& payload,
                                           std::optional<uint32_t> declaredSize) {
    // Sub-chunks collect in their own writer and land inside MOGP only when bytes() runs, so they
    // may be added before or after header().
    writeChunk(subChunks_, tag, payload, declaredSize);
    return *this;
}

WmoGroupBuilder& WmoGroupBuilder::trailingChunk(const std::string& tag, const std::vector<uint8_t>& payload) {
    writeChunk(trailing_, tag, payload, std::nullopt);
    return *this;
}

std::vector<uint8_t> WmoGroupBuilder::bytes() const {
    ByteWriter out;
    out.chunk(TagOrder::Reversed, "MVER", ByteWriter().u32(version_).take());
    // The position from beginChunk goes back to endChunk after the sub-chunks. So the MOGP size
    // covers the 68-byte header and every sub-chunk, but not the trailing chunks written after it.
    const size_t size = out.beginChunk(TagOrder::Reversed, "MOGP");
    const WmoGroupHeaderFixture& h = header_;
    // The header adds up to 68 bytes: 12 for the two name offsets and flags, 24 for the bounds, 4
    // for the portal range, 8 zero bytes, 4 fog bytes, the liquid type word and 12 zero bytes.
    out.u32(0).u32(0).u32(h.flags);  // name offsets, flags
    writeVec3(out, h.boundsMin);
    writeVec3(out, h.boundsMax);
    out.u16(h.portalStart).u16(h.portalCount).zeros(8);  // batch counts, padding
    for (uint8_t fog : h.fogIndices) out.u8(fog);
    out.u32(h.liquidType).zeros(12);
    out.bytes(subChunks_.data());
    out.endChunk(size);
    out.bytes(trailing_.data());
    return out.take();
}

WmoGroupBuilder WmoGroupBuilder::sample() {
    WmoGroupHeaderFixture header;
    header.flags = 0x8;
    header.boundsMin = {0, 0, 0};
    header.boundsMax = {1, 1, 0};
    header.portalStart = 1;
    header.portalCount = 2;
    header.fogIndices = {1, 2, 3, 4};
    header.liquidType = 0x00010005;
    ByteWriter liquidRest;
    // A 2 by 2 liquid has four vertex entries, each a zero word and a height from 1 to 4, 32 bytes
    // in all; the single 1 by 1 tile then takes one flag byte.
    for (float h : {1.0f, 2.0f, 3.0f, 4.0f}) liquidRest.u32(0).f32(h);
    liquidRest.u8(0x0F);
    WmoGroupBuilder b;
    b.header(header);
    b.triangleFlags({0x20});
    b.indices({0, 1, 2});
    b.positions({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    b.normals({{0, 0, 1}, {0, 0, 1}, {0, 0, 1}});
    b.texCoords({{0, 0}, {1, 0}, {0, 1}});
    b.colors({0xFF0000FF, 0xFF00FF00, 0xFFFF0000});
    b.batches({{0, 3, 0, 2, 0, 1}});
    b.liquid({2, 2, 1, 1, {0, 0, 0.5f}, 0}, liquidRest.take());
    return b;
}

}  // namespace varnu::test

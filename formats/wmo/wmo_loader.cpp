/*
 * Parses a WMO root file into a WMOModel by walking its chunks in order. load reads each 8-byte
 * header, cuts the declared size out as the body and passes tag and body to handleChunk, which
 * dispatches by tag. Name chunks are scanned NUL by NUL and keyed by offset inside the chunk.
 * Fixed-size record chunks go through appendRecords, which splits the body into whole records and
 * gives each reader its own FieldReader. Every reader writes into the one model passed along,
 * repeated record chunks add to their lists, and group slots are sized only after the walk, from
 * the header's count.
 */
#include "formats/wmo/wmo_loader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/byte_reader.h"
#include "core/chunk_tag.h"
#include "core/log_line.h"
#include "formats/wmo/wmo_field_reader.h"

namespace varnu {

namespace {

using wmo::FieldReader;

// Tag plus size, two u32 words; load stops once fewer than this many bytes remain, so a trailing
// fragment of up to 7 bytes is dropped without a warning.
constexpr uint64_t kChunkHeaderSize = 8;
constexpr uint64_t kMaterialSize = 64;
constexpr uint64_t kGroupInfoSize = 32;
constexpr uint64_t kPortalVertexSize = 12;
constexpr uint64_t kPortalSize = 20;
constexpr uint64_t kPortalRefSize = 8;
constexpr uint64_t kLightSize = 48;
constexpr uint64_t kDoodadSetSize = 32;
constexpr uint64_t kDoodadSize = 40;
constexpr uint32_t kDoodadNameOffsetMask = 0x00FFFFFF;  // the top byte of the word holds flags

/// One chunk of the root file: `all` is the whole buffer (MVER and MOHD read through it, past
/// their declared size), `body` the chunk's own data, which every record list stays inside.
struct Chunk {
    const std::vector<uint8_t>& bytes;
    ByteReader all;
    ByteReader body;
    uint64_t start;  // offset of the data in the buffer
};

// The scan pointer is bounded by the buffer's end, so a name without a terminator ends at the last
// byte instead of reading on.
std::string nameAt(const std::vector<uint8_t>& bytes, uint64_t offset) {
    if (offset >= bytes.size()) return {};
    const auto* first = bytes.data() + offset;
    const auto* last = bytes.data() + bytes.size();
    const auto* end = first;
    while (end != last && *end != 0) ++end;
    return std::string(first, end);
}

/// Appends one record per whole `recordSize` bytes of the chunk; a tail shorter than a record
/// is ignored. The list is not reserved chunk by chunk: in a file of many small repeated chunks
/// that would copy the whole list once per chunk, where growing it as it fills stays linear.
template <typename Record, typename Read>
void appendRecords(const ByteReader& body, uint64_t recordSize, std::vector<Record>& out, Read read) {
    // Whole records only: a 130-byte MOMT body gives 130 / 64 = 2 materials, and the last 2 bytes
    // are never read.
    const uint64_t count = body.size() / recordSize;
    for (uint64_t i = 0; i < count; ++i) {
        // Each record's reader starts at the record's own offset in the body, so a reader that
        // takes fewer bytes than recordSize (readPortal takes 4 of 20) cannot shift the next
        // record.
        FieldReader field(body, i * recordSize);
        out.push_back(read(field));
    }
}

void readHeader(const Chunk& chunk, WMOModel& model) {
    // Reads from the whole buffer at the data offset rather than from body, so the fields come
    // from their fixed offsets whatever size the chunk declares; a second MOHD overwrites every
    // field set here.
    FieldReader field(chunk.all, chunk.start);
    model.nTextures = field.u32();
    model.nGroups = field.u32();
    model.nPortals = field.u32();
    model.nLights = field.u32();
    model.nDoodadNames = field.u32();
    model.nDoodadDefs = field.u32();
    model.nDoodadSets = field.u32();
    // Of the four channels, the first three are kept as red, green and blue, and alpha is dropped.
    const std::array<float, 4> ambient = wmo::colorFromBGRA(field.u32());
    model.ambientColor = {ambient[0], ambient[1], ambient[2]};
    field.skip(4);  // building id
    model.boundsMin = field.floats<3>();
    model.boundsMax = field.floats<3>();
    logLine(LogLevel::Debug, "WMO header: nTextures=", model.nTextures, " nGroups=", model.nGroups);
}

void readTextureNames(const Chunk& chunk, WMOModel& model) {
    logLine(LogLevel::Debug, "MOTX chunk: ", chunk.body.size(), " bytes");
    const uint64_t end = chunk.start + chunk.body.size();
    // Offsets count from the chunk's data, matching the material texture fields. For data
    // "a.blp\0\0\0b.blp\0" the names land at offsets 0 and 8 with indices 0 and 1, and the two
    // padding NULs are stepped over one byte at a time.
    for (uint64_t pos = chunk.start; pos < end;) {
        std::string name = nameAt(chunk.bytes, pos);
        if (name.empty()) {
            ++pos;
            continue;
        }
        // The index the name really gets, so that a second MOTX chunk cannot point its offsets
        // at the first chunk's names.
        model.textureIndexByOffset[static_cast<uint32_t>(pos - chunk.start)] =
            static_cast<uint32_t>(model.textures.size());
        pos += name.size() + 1;
        model.textures.push_back(std::move(name));
    }
}

void readGroupNames(const Chunk& chunk, WMOModel& model) {
    if (chunk.body.size() == 0) return;
    model.groupNameBlock.assign(chunk.body.data(), chunk.body.data() + chunk.body.size());
    const uint64_t end = chunk.start + chunk.body.size();
    for (uint64_t pos = chunk.start; pos < end;) {
        std::string name = nameAt(chunk.bytes, pos);
        // Unlike MOTX and MODN, the first empty name ends the list, so the padding after the last
        // name adds nothing; groupNameBlock still holds every byte for nameOffset lookups.
        if (name.empty()) break;
        pos += name.size() + 1;
        model.groupNames.push_back(std::move(name));
    }
}

void readDoodadNames(const Chunk& chunk, WMOModel& model) {
    const uint64_t end = chunk.start + chunk.body.size();
    for (uint64_t pos = chunk.start; pos < end;) {
        std::string name = nameAt(chunk.bytes, pos);
        if (name.empty()) {
            ++pos;
            continue;
        }
        // The next position is taken before name is moved into the map, because a moved-from
        // string's size is unspecified.
        const uint64_t next = pos + name.size() + 1;
        // Keyed by offset within the chunk, as WMODoodad::nameOffset is; a later MODN with a name
        // at the same offset replaces the earlier one.
        model.doodadNames[static_cast<uint32_t>(pos - chunk.start)] = std::move(name);
        pos = next;
    }
    logLine(LogLevel::Debug, "Loaded ", model.doodadNames.size(), " doodad names");
}

WMOMaterial readMaterial(FieldReader& field) {
    WMOMaterial m;
    m.flags = field.u32();
    m.shader = field.u32();
    m.blendMode = field.u32();
    m.texture1 = field.u32();
    m.color1 = field.u32();
    // Skips the words at offsets 20 and 32; bytes 44..63 are left unread, which is harmless
    // because appendRecords starts the next material at its own offset.
    field.skip(4);
    m.texture2 = field.u32();
    m.color2 = field.u32();
    field.skip(4);
    m.texture3 = field.u32();
    m.color3 = field.u32();
    return m;
}

WMOGroupInfo readGroupInfo(FieldReader& field) {
    WMOGroupInfo info;
    info.flags = field.u32();
    info.boundsMin = field.floats<3>();
    info.boundsMax = field.floats<3>();
    info.nameOffset = field.i32();
    return info;
}

WMOPortal readPortal(FieldReader& field) {
    WMOPortal portal;
    portal.startVertex = field.u16();
    portal.vertexCount = field.u16();
    return portal;
}

WMOPortalRef readPortalRef(FieldReader& field) {
    WMOPortalRef ref;
    ref.portalIndex = field.u16();
    ref.groupIndex = field.u16();
    ref.side = field.i16();
    ref.reserved = field.u16();
    return ref;
}

WMOLight readLight(FieldReader& field) {
    WMOLight light;
    light.type = field.u8();
    light.useAttenuation = field.u8();
    for (uint8_t& b : light.reserved) b = field.u8();
    for (uint8_t& b : light.color) b = field.u8();
    light.position = field.floats<3>();
    light.intensity = field.f32();
    light.extra = field.floats<4>();
    light.attenuationStart = field.f32();
    light.attenuationEnd = field.f32();
    return light;
}

WMODoodadSet readDoodadSet(FieldReader& field) {
    WMODoodadSet set;
    for (char& c : set.name) c = static_cast<char>(field.u8());
    set.firstDoodad = field.u32();
    set.doodadCount = field.u32();
    set.reserved = field.u32();
    return set;
}

WMODoodad readDoodad(FieldReader& field) {
    WMODoodad doodad;
    // A stored word of 0x01000010 gives name offset 0x10, and the flag byte is discarded.
    doodad.nameOffset = field.u32() & kDoodadNameOffsetMask;
    doodad.position = field.floats<3>();
    doodad.rotation = field.floats<4>();
    doodad.scale = field.f32();
    doodad.color = wmo::colorFromBGRA(field.u32());
    return doodad;
}

void handleChunk(uint32_t tag, const Chunk& chunk, WMOModel& model) {
    switch (tag) {
    case chunkTag("MVER"):
        model.version = FieldReader(chunk.all, chunk.start).u32();
        break;
    case chunkTag("MOHD"):
        readHeader(chunk, model);
        break;
    case chunkTag("MOTX"):
        readTextureNames(chunk, model);
        break;
    case chunkTag("MOMT"):
        appendRecords(chunk.body, kMaterialSize, model.materials, readMaterial);
        logLine(LogLevel::Debug, "WMO materials: ", model.materials.size());
        break;
    case chunkTag("MOGN"):
        readGroupNames(chunk, model);
        break;
    case chunkTag("MOGI"):
        appendRecords(chunk.body, kGroupInfoSize, model.groupInfos, readGroupInfo);
        logLine(LogLevel::Debug, "WMO group info: ", model.groupInfos.size());
        break;
    case chunkTag("MOPV"):
        appendRecords(chunk.body, kPortalVertexSize, model.portalVertices,
                      [](FieldReader& field) { return field.floats<3>(); });
        break;
    case chunkTag("MOPT"):
        appendRecords(chunk.body, kPortalSize, model.portals, readPortal);
        logLine(LogLevel::Debug, "WMO portals: ", model.portals.size());
        break;
    case chunkTag("MOPR"):
        appendRecords(chunk.body, kPortalRefSize, model.portalRefs, readPortalRef);
        logLine(LogLevel::Debug, "WMO portal refs: ", model.portalRefs.size());
        break;
    case chunkTag("MOLT"):
        appendRecords(chunk.body, kLightSize, model.lights, readLight);
        logLine(LogLevel::Debug, "WMO lights: ", model.lights.size());
        break;
    case chunkTag("MODS"):
        appendRecords(chunk.body, kDoodadSetSize, model.doodadSets, readDoodadSet);
        logLine(LogLevel::Debug, "WMO doodad sets: ", model.doodadSets.size());
        break;
    case chunkTag("MODN"):
        readDoodadNames(chunk, model);
        break;
    case chunkTag("MODD"):
        appendRecords(chunk.body, kDoodadSize, model.doodads, readDoodad);
        logLine(LogLevel::Debug, "WMO doodads: ", model.doodads.size());
        break;
    default:
        break;  // chunks this tool does not use
    }
}

}  // namespace

std::string readCStringAt(const std::vector<uint8_t>& data, uint32_t offset) { return nameAt(data, offset); }

WMOModel WMOLoader::load(const std::vector<uint8_t>& data) {
    WMOModel model;
    // Not even one chunk header fits, so the model comes back with nGroups 0 and no group slots.
    if (data.size() < kChunkHeaderSize) {
        logLine(LogLevel::Error, "WMO data too small");
        return model;
    }

    const ByteReader all(data);
    ByteReader walk(data);
    while (walk.remaining() >= kChunkHeaderSize) {
        uint32_t tag = 0, size = 0;
        walk.readU32(tag);
        walk.readU32(size);
        // Offset of the chunk's data, just past its header; MVER, MOHD and the name readers count
        // from here.
        const uint64_t start = walk.position();
        ByteReader body;
        // When take cannot supply size bytes, the walk stops, and whatever earlier chunks put into
        // the model is kept.
        if (!walk.take(size, body)) {
            logLine(LogLevel::Warn, "Chunk extends beyond file");
            break;
        }
        handleChunk(tag, Chunk{data, all, body, start}, model);
    }

    // Clamped only after the walk, since MOHD may come anywhere among the chunks; a header
    // announcing 10000 groups gets 4096 slots.
    if (model.nGroups > WMOModel::kMaxGroups) {
        logLine(LogLevel::Warn, "WMO: nGroups=", model.nGroups, " exceeds sanity cap ", WMOModel::kMaxGroups,
                ", clamping");
        model.nGroups = WMOModel::kMaxGroups;
    }
    // The slots are default WMOGroup values for loadGroup to fill by index.
    model.groups.resize(model.nGroups);
    return model;
}

}  // namespace varnu

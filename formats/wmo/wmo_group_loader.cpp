// WMOLoader::loadGroup: one group file of a building into its slot of the model.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include "core/byte_reader.h"
#include "core/chunk_tag.h"
#include "core/log_line.h"
#include "formats/wmo/wmo_field_reader.h"
#include "formats/wmo/wmo_loader.h"

namespace varnu {

namespace {

using wmo::FieldReader;

constexpr uint64_t kChunkHeaderSize = 8;
constexpr size_t kMinGroupFileSize = 20;
constexpr uint64_t kGroupHeaderSize = 68;
constexpr uint64_t kPositionSize = 12;
constexpr uint64_t kIndexSize = 2;
constexpr uint64_t kTriangleInfoSize = 2;
constexpr uint64_t kNormalSize = 12;
constexpr uint64_t kTexCoordSize = 8;
constexpr uint64_t kColorSize = 4;
constexpr uint64_t kBatchSize = 24;
constexpr uint64_t kLiquidHeaderSize = 30;
constexpr uint64_t kLiquidFullVertexSize = 8;  // 4 bytes not kept, then the height
constexpr uint64_t kLiquidHeightSize = 4;
// Only the first sub-chunks and batches of a group are logged: real groups have hundreds.
constexpr int kLoggedSubChunks = 30;
constexpr uint64_t kLoggedBatches = 15;

/// A chunk tag's four bytes in the order the file stores them ("YPOM" for MOPY), up to a NUL.
struct StoredTag {
    uint32_t value;
};
std::ostream& operator<<(std::ostream& out, StoredTag tag) {
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = static_cast<char>((tag.value >> shift) & 0xFF);
        if (c == '\0') break;
        out << c;
    }
    return out;
}

/// A chunk tag's four letters in reading order ("MOGP").
struct TagName {
    uint32_t value;
};
std::ostream& operator<<(std::ostream& out, TagName tag) {
    for (int shift = 24; shift >= 0; shift -= 8) out << static_cast<char>((tag.value >> shift) & 0xFF);
    return out;
}

void readGroupHeader(const ByteReader& body, WMOGroup& group) {
    FieldReader field(body, 0);
    field.skip(8);  // group name offsets
    group.flags = field.u32();
    logLine(LogLevel::Debug, "  Group flags: 0x", Hex{group.flags},
            (group.flags & WMOGroup::kInteriorFlag) ? " (INTERIOR)" : " (exterior)");
    group.boundsMin = field.floats<3>();
    group.boundsMax = field.floats<3>();
    group.portalStart = field.u16();
    group.portalCount = field.u16();
    field.skip(8);  // batch counts and padding
    for (uint32_t& fog : group.fogIndices) fog = field.u8();
    group.liquidType = field.u32();
}

// The lists a sub-chunk appends to are not reserved per sub-chunk: a file of many small repeated
// sub-chunks would copy the whole list for each of them, where growing as they fill stays linear.
void readPositions(const ByteReader& body, WMOGroup& group) {
    if (body.size() < kPositionSize) return;
    const uint64_t count = body.size() / kPositionSize;
    for (uint64_t i = 0; i < count; ++i) {
        WMOVertex vertex;
        vertex.position = FieldReader(body, i * kPositionSize).floats<3>();
        group.vertices.push_back(vertex);
    }
}

void readIndices(const ByteReader& body, WMOGroup& group) {
    const uint64_t count = body.size() / kIndexSize;
    for (uint64_t i = 0; i < count; ++i) group.indices.push_back(FieldReader(body, i * kIndexSize).u16());
}

void readTriangleFlags(const ByteReader& body, WMOGroup& group) {
    const uint64_t count = body.size() / kTriangleInfoSize;
    group.triangleFlags.resize(count);
    for (uint64_t i = 0; i < count; ++i) group.triangleFlags[i] = FieldReader(body, i * kTriangleInfoSize).u8();
}

void readNormals(const ByteReader& body, WMOGroup& group) {
    const uint64_t count = body.size() / kNormalSize;
    const size_t vertices = group.vertices.size();
    logLine(LogLevel::Debug, "  MONR: ", count, " normals for ", vertices, " vertices");
    if (count == 0) return;
    for (uint64_t i = 0; i < std::min<uint64_t>(count, vertices); ++i) {
        group.vertices[i].normal = FieldReader(body, i * kNormalSize).floats<3>();
    }
    if (vertices == 0) return;
    const auto& n = group.vertices[0].normal;
    logLine(LogLevel::Debug, "    First normal: (", double(n[0]), ", ", double(n[1]), ", ", double(n[2]), ")");
}

void readTexCoords(const ByteReader& body, WMOGroup& group) {
    const uint64_t count = body.size() / kTexCoordSize;
    const size_t vertices = group.vertices.size();
    logLine(LogLevel::Debug, "  MOTV: ", count, " tex coords for ", vertices, " vertices");
    if (count == 0) return;
    for (uint64_t i = 0; i < std::min<uint64_t>(count, vertices); ++i) {
        group.vertices[i].texCoord = FieldReader(body, i * kTexCoordSize).floats<2>();
    }
    if (vertices == 0) return;
    const auto& uv = group.vertices[0].texCoord;
    logLine(LogLevel::Debug, "    First UV: (", double(uv[0]), ", ", double(uv[1]), ")");
}

void readColors(const ByteReader& body, WMOGroup& group) {
    const uint64_t count = body.size() / kColorSize;
    const size_t vertices = group.vertices.size();
    logLine(LogLevel::Debug, "  MOCV: ", count, " vertex colors for ", vertices, " vertices");
    if (count == 0) return;
    for (uint64_t i = 0; i < std::min<uint64_t>(count, vertices); ++i) {
        group.vertices[i].color = wmo::colorFromBGRA(FieldReader(body, i * kColorSize).u32());
    }
    if (vertices == 0) return;
    const auto& c = group.vertices[0].color;
    logLine(LogLevel::Debug, "    First color: (", double(c[0]), ", ", double(c[1]), ", ", double(c[2]), ", ",
            double(c[3]), ")");
}

void readBatches(const ByteReader& body, WMOGroup& group) {
    if (body.size() < kBatchSize) return;
    const uint64_t count = body.size() / kBatchSize;
    for (uint64_t i = 0; i < count; ++i) {
        FieldReader field(body, i * kBatchSize);
        field.skip(12);  // bounding box
        WMOBatch batch;
        batch.startIndex = field.u32();
        batch.count = field.u16();
        batch.minIndex = field.u16();
        batch.maxIndex = field.u16();
        batch.flags = field.u8();
        batch.material = field.u8();
        group.batches.push_back(batch);
        if (i < kLoggedBatches) {
            logLine(LogLevel::Debug, "  Batch[", i, "]: start=", batch.startIndex, " count=", batch.count, " verts=[",
                    batch.minIndex, "-", batch.maxIndex, "] mat=", batch.material, " flags=", batch.flags);
        }
    }
}

/// A liquid whose heights or tile flags are missing gets stand-in entries, as many as its header
/// claims. The claim is the file's own, so a stand-in list may hold no more entries than the
/// group file has bytes: a genuine liquid is far smaller, and a hostile header cannot make the
/// reader allocate gigabytes.
bool standInFits(uint64_t count, size_t fileSize) { return count <= fileSize; }

void readLiquid(const ByteReader& body, size_t fileSize, WMOGroup& group) {
    if (body.size() < kLiquidHeaderSize) return;
    FieldReader header(body, 0);
    WMOLiquidHeader& liquid = group.liquid;
    liquid.xVerts = header.u32();
    liquid.yVerts = header.u32();
    liquid.xTiles = header.u32();
    liquid.yTiles = header.u32();
    liquid.corner = header.floats<3>();
    liquid.materialId = header.u16();
    group.liquidHeights.clear();
    group.liquidTileFlags.clear();

    const uint64_t vertexCount = uint64_t(liquid.xVerts) * liquid.yVerts;
    const uint64_t tileCount = uint64_t(liquid.xTiles) * liquid.yTiles;
    const uint64_t present = body.size() - kLiquidHeaderSize;
    uint64_t pos = kLiquidHeaderSize;
    if (vertexCount != 0) {
        uint64_t stride = 0;
        if (present / kLiquidFullVertexSize >= vertexCount) stride = kLiquidFullVertexSize;
        else if (present / kLiquidHeightSize >= vertexCount) stride = kLiquidHeightSize;
        if (stride != 0) {
            group.liquidHeights.reserve(vertexCount);
            for (uint64_t i = 0; i < vertexCount; ++i) {
                group.liquidHeights.push_back(FieldReader(body, pos + i * stride + stride - kLiquidHeightSize).f32());
            }
            pos += vertexCount * stride;
        } else if (standInFits(vertexCount, fileSize)) {
            group.liquidHeights.assign(vertexCount, liquid.corner[2]);
        } else {
            logLine(LogLevel::Warn, "WMO liquid: ", vertexCount, " vertices without heights exceed the group file's ",
                    fileSize, " bytes; heights left empty");
        }
    }
    if (tileCount != 0) {
        if (tileCount <= body.size() - pos) {
            group.liquidTileFlags.assign(body.data() + pos, body.data() + pos + tileCount);
        } else if (standInFits(tileCount, fileSize)) {
            group.liquidTileFlags.assign(tileCount, 0);
        } else {
            logLine(LogLevel::Warn, "WMO liquid: ", tileCount, " tiles without flags exceed the group file's ",
                    fileSize, " bytes; tile flags left empty");
        }
    }
    if (liquid.materialId == 0) liquid.materialId = static_cast<uint16_t>(group.liquidType & 0xFFFF);
}

void handleSubChunk(uint32_t tag, const ByteReader& body, size_t fileSize, WMOGroup& group) {
    switch (tag) {
    case chunkTag("MOVT"): readPositions(body, group); break;
    case chunkTag("MOVI"): readIndices(body, group); break;
    case chunkTag("MOPY"): readTriangleFlags(body, group); break;
    case chunkTag("MONR"): readNormals(body, group); break;
    case chunkTag("MOTV"): readTexCoords(body, group); break;
    case chunkTag("MOCV"): readColors(body, group); break;
    case chunkTag("MOBA"): readBatches(body, group); break;
    case chunkTag("MLIQ"): readLiquid(body, fileSize, group); break;
    default: break;  // sub-chunks this tool does not use (BSP tree, lights, doodad refs...)
    }
}

/// A MOGP chunk of at least the header's size: the header, then its sub-chunks, which end at the
/// first one that would pass the MOGP chunk's end.
void readGroupChunk(const ByteReader& body, size_t fileSize, WMOGroup& group) {
    readGroupHeader(body, group);
    ByteReader walk(body);
    walk.seek(kGroupHeaderSize);
    for (int logged = 0; walk.remaining() > kChunkHeaderSize;) {
        uint32_t tag = 0, size = 0;
        walk.readU32(tag);
        walk.readU32(size);
        ByteReader sub;
        if (!walk.take(size, sub)) break;
        if (logged < kLoggedSubChunks) {
            ++logged;
            logLine(LogLevel::Debug, "  WMO sub-chunk: ", StoredTag{tag}, " (0x", Hex{tag}, ") size=", size);
        }
        handleSubChunk(tag, sub, fileSize, group);
    }
}

}  // namespace

bool WMOLoader::loadGroup(const std::vector<uint8_t>& data, WMOModel& model, uint32_t groupIndex) {
    if (groupIndex >= model.groups.size()) {
        logLine(LogLevel::Error, "Invalid group index: ", groupIndex);
        return false;
    }
    if (data.size() < kMinGroupFileSize) {
        logLine(LogLevel::Error, "WMO group file too small");
        return false;
    }
    WMOGroup& group = model.groups[groupIndex];
    group.groupIndex = groupIndex;

    // A last chunk header with nothing after it is walked too, so that a file cut right after it
    // is reported like any other cut; an empty chunk there changes nothing.
    ByteReader walk(data);
    while (walk.remaining() >= kChunkHeaderSize) {
        uint32_t tag = 0, size = 0;
        walk.readU32(tag);
        walk.readU32(size);
        ByteReader body;
        if (!walk.take(size, body)) {
            // A group file cut short loses the chunk it was cut in, which is nearly always its
            // whole geometry: say so, rather than leave an empty group unexplained.
            logLine(LogLevel::Warn, "WMO group file cut short: chunk ", TagName{tag}, " needs ", size,
                    " bytes, only ", walk.remaining(), " remain");
            break;
        }
        if (tag == chunkTag("MOGP") && body.size() >= kGroupHeaderSize) readGroupChunk(body, data.size(), group);
    }

    // A group without batches is drawn as one batch of every index with the first material.
    if (group.batches.empty() && !group.indices.empty()) {
        WMOBatch whole;
        whole.count = static_cast<uint16_t>(group.indices.size());
        group.batches.push_back(whole);
    }
    logLine(LogLevel::Debug, "WMO group ", groupIndex, " loaded: ", group.vertices.size(), " vertices, ",
            group.indices.size(), " indices, ", group.batches.size(), " batches");
    return !group.vertices.empty() && !group.indices.empty();
}

}  // namespace varnu

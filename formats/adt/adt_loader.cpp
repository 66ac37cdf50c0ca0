/*
 * Walks a terrain tile's top-level chunks from the buffer's start. readChunkHeader first checks
 * that each chunk lies wholly in the buffer; then its payload is handed, by magic, to one parse
 * operation that appends to or overwrites the terrain being built. Map chunks take consecutive
 * slots in file order through a running count, and chunks with other magics are passed over by
 * their stated size. The walk ends at the buffer's end, at a header cut short or at a chunk
 * running past the end, and keeps everything parsed so far; any buffer that is not empty comes
 * back marked loaded.
 */
#include "formats/adt/adt_loader.h"

#include <cstring>
#include <string>

#include "core/byte_reader.h"
#include "core/chunk_tag.h"
#include "core/log_line.h"
#include "formats/adt/adt_parse_util.h"

namespace varnu {

namespace {

// Top-level chunk magics: the tag's letters as a big-endian character constant.
constexpr uint32_t kMagicMVER = chunkTag("MVER");
constexpr uint32_t kMagicMTEX = chunkTag("MTEX");
constexpr uint32_t kMagicMMDX = chunkTag("MMDX");
constexpr uint32_t kMagicMWMO = chunkTag("MWMO");
constexpr uint32_t kMagicMDDF = chunkTag("MDDF");
constexpr uint32_t kMagicMODF = chunkTag("MODF");
constexpr uint32_t kMagicMH2O = chunkTag("MH2O");
constexpr uint32_t kMagicMCNK = chunkTag("MCNK");
constexpr uint32_t kMagicMHDR = chunkTag("MHDR");
// Every terrain tile the tool reads begins with MVER 18 and then MHDR.
constexpr uint32_t kTileVersion = 18;

constexpr uint64_t kChunkHeaderSize = 8;
constexpr size_t kDoodadRecordSize = 36;
constexpr size_t kWmoRecordSize = 64;
// Written for a MODF scale of 0: the format's fixed point for 1.0.
constexpr uint16_t kUnitWmoScale = 1024;

// Zero-terminated names one after another. An empty name ends the list; a last name without
// its zero byte runs to the payload's end.
void readNameList(const uint8_t* data, size_t size, std::vector<std::string>& names) {
    // Example: the bytes a b 0 c with size 4 give a, then c (no zero is left, so it runs to the
    // end and pos becomes 5); a b 0 0 c stops at the empty name and drops c.
    size_t pos = 0;
    while (pos < size) {
        const void* zero = std::memchr(data + pos, 0, size - pos);
        const size_t len = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - (data + pos)) : size - pos;
        if (len == 0) break;
        names.emplace_back(reinterpret_cast<const char*>(data + pos), len);
        pos += len + 1;
    }
}

// True when the buffer begins the way every terrain tile does: MVER holding 18, then MHDR.
bool startsLikeTerrainTile(const uint8_t* data, size_t size) {
    ByteReader in(data, size);
    uint32_t magic = 0, length = 0, version = 0, next = 0;
    // A length under 4 would leave no room for the version inside MVER's payload.
    if (!in.readU32(magic) || !in.readU32(length) || magic != kMagicMVER || length < 4) return false;
    if (!in.readU32(version) || version != kTileVersion) return false;
    // The chunk after MVER's payload, found by its stated length, must be MHDR; the sum is 64-bit,
    // so a huge length cannot wrap.
    return in.seek(kChunkHeaderSize + uint64_t(length)) && in.readU32(next) && next == kMagicMHDR;
}

void readVec3(ByteReader& in, std::array<float, 3>& out) {
    for (float& value : out) {
        in.readF32(value);
        value = adt::finiteOrZero(value);
    }
}

}  // namespace

ADTTerrain ADTLoader::load(const std::vector<uint8_t>& data) {
    ADTTerrain terrain;  // returned by name, so built in the caller's storage
    if (data.empty()) {
        logLine(LogLevel::Error, "Empty ADT data");
        return terrain;
    }
    logLine(LogLevel::Debug, "Loading ADT terrain (", data.size(), " bytes)");
    if (!startsLikeTerrainTile(data.data(), data.size())) {
        logLine(LogLevel::Warn, "ADT data is not a terrain tile (no MVER 18 followed by MHDR); reading it anyway");
    }

    const uint8_t* bytes = data.data();
    const size_t size = data.size();
    uint64_t offset = 0;
    int mcnkCount = 0;
    ADTChunkHeader header;
    while (offset < size && readChunkHeader(bytes, size, offset, header)) {
        // The payload's header.size bytes are known to lie in the buffer, so each parser may read
        // up to that size.
        const uint8_t* payload = bytes + offset + kChunkHeaderSize;
        switch (header.magic) {
        case kMagicMVER: parseMVER(payload, header.size, terrain); break;
        case kMagicMTEX: parseMTEX(payload, header.size, terrain); break;
        case kMagicMMDX: parseMMDX(payload, header.size, terrain); break;
        case kMagicMWMO: parseMWMO(payload, header.size, terrain); break;
        case kMagicMDDF: parseMDDF(payload, header.size, terrain); break;
        case kMagicMODF: parseMODF(payload, header.size, terrain); break;
        case kMagicMH2O:
            logLine(LogLevel::Debug, "Found MH2O chunk (", header.size, " bytes)");
            parseMH2O(payload, header.size, terrain);
            break;
        case kMagicMCNK:
            // Every MCNK takes the next slot, also one that is refused: file order places chunks.
            parseMCNK(payload, header.size, mcnkCount, terrain);
            ++mcnkCount;
            break;
        default: break;
        }
        // Never goes past size, since the chunk was checked to fit; a payload of 0 still moves on
        // by the 8 header bytes, so the loop always advances.
        offset += kChunkHeaderSize + header.size;
    }
    terrain.loaded = true;
    return terrain;
}

bool ADTLoader::readChunkHeader(const uint8_t* data, size_t size, uint64_t offset, ADTChunkHeader& header) {
    // Fewer than 8 bytes left ends the walk without a log line.
    if (!rangeFits(offset, 1, kChunkHeaderSize, size)) return false;
    header.magic = loadU32LE(data + offset);
    header.size = loadU32LE(data + offset + 4);
    // E.g. size 100, offset 90, stated size 4: the payload would run from 98 to 102, so Warn and
    // false.
    if (!rangeFits(offset + kChunkHeaderSize, header.size, 1, size)) {
        logLine(LogLevel::Warn, "Chunk extends beyond file: magic=0x", Hex{header.magic}, ", size=", header.size);
        return false;
    }
    return true;
}

void ADTLoader::parseMVER(const uint8_t* data, size_t size, ADTTerrain& terrain) {
    if (size < 4) {
        logLine(LogLevel::Warn, "MVER chunk too small");
        return;
    }
    // A later MVER chunk overwrites this value.
    terrain.version = loadU32LE(data);
    logLine(LogLevel::Debug, "ADT version: ", terrain.version);
}

void ADTLoader::parseMTEX(const uint8_t* data, size_t size, ADTTerrain& terrain) {
    // Names are appended, so several MTEX chunks accumulate in file order.
    readNameList(data, size, terrain.textureNames);
    logLine(LogLevel::Debug, "Loaded ", terrain.textureNames.size(), " texture names");
}

void ADTLoader::parseMMDX(const uint8_t* data, size_t size, ADTTerrain& terrain) {
    readNameList(data, size, terrain.doodadNames);
    logLine(LogLevel::Debug, "Loaded ", terrain.doodadNames.size(), " doodad names");
}

void ADTLoader::parseMWMO(const uint8_t* data, size_t size, ADTTerrain& terrain) {
    readNameList(data, size, terrain.wmoNames);
    logLine(LogLevel::Debug, "Loaded ", terrain.wmoNames.size(), " WMO names from MWMO chunk");
}

void ADTLoader::parseMDDF(const uint8_t* data, size_t size, ADTTerrain& terrain) {
    // Bytes after the last whole record are ignored. The list is not reserved per chunk, so a
    // file of many small MDDF chunks grows it as it fills instead of copying it for each.
    const size_t count = size / kDoodadRecordSize;
    // The reader covers whole records only: a payload of 80 bytes gives 2 records and 8 ignored
    // bytes.
    ByteReader in(data, count * kDoodadRecordSize);
    for (size_t i = 0; i < count; ++i) {
        ADTDoodadPlacement placement;
        // Fields in file order: 4 + 4 + 12 + 12 + 2 + 2 = 36 bytes, one record.
        in.readU32(placement.nameId);
        in.readU32(placement.uniqueId);
        readVec3(in, placement.position);
        readVec3(in, placement.rotation);
        in.readU16(placement.scale);
        in.readU16(placement.flags);
        terrain.doodadPlacements.push_back(placement);
    }
    logLine(LogLevel::Debug, "Loaded ", terrain.doodadPlacements.size(), " doodad placements");
}

void ADTLoader::parseMODF(const uint8_t* data, size_t size, ADTTerrain& terrain) {
    // 64-byte records; trailing bytes short of a record are ignored, as in MDDF.
    const size_t count = size / kWmoRecordSize;
    ByteReader in(data, count * kWmoRecordSize);
    for (size_t i = 0; i < count; ++i) {
        ADTWMOPlacement placement;
        // 4 + 4 + 4 x 12 + 4 x 2 = 64 bytes per record.
        in.readU32(placement.nameId);
        in.readU32(placement.uniqueId);
        readVec3(in, placement.position);
        readVec3(in, placement.rotation);
        readVec3(in, placement.boundsMin);
        readVec3(in, placement.boundsMax);
        in.readU16(placement.flags);
        in.readU16(placement.doodadSet);
        in.readU16(placement.nameSet);
        in.readU16(placement.scale);
        // Scale 0 becomes 1024, so every stored WMO scale is nonzero.
        if (placement.scale == 0) placement.scale = kUnitWmoScale;
        terrain.wmoPlacements.push_back(placement);
    }
    logLine(LogLevel::Debug, "Loaded ", terrain.wmoPlacements.size(), " WMO placements");
}

// Each read tests its bytes against the buffer: with size 6 and offset 4, readU32 gives 0 while
// readU16 still reads bytes 4 and 5.
uint32_t ADTLoader::readU32(const uint8_t* data, size_t size, uint64_t offset) {
    return rangeFits(offset, 1, 4, size) ? loadU32LE(data + offset) : 0;
}

float ADTLoader::readFloat(const uint8_t* data, size_t size, uint64_t offset) {
    return rangeFits(offset, 1, 4, size) ? loadF32LE(data + offset) : 0.0f;
}

uint16_t ADTLoader::readU16(const uint8_t* data, size_t size, uint64_t offset) {
    return rangeFits(offset, 1, 2, size) ? loadU16LE(data + offset) : 0;
}

}  // namespace varnu

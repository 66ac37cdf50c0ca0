/*
 * Chooses one of two fixed layouts from the version and reads each field through M2Fields range
 * checks. readFoliageTextureNames reuses the header read for the table's offset and count, then
 * walks the 16-byte entries.
 */
#include "updates/foliage_model_header.h"

#include <cstring>

#include "formats/m2/m2_reading.h"

namespace varnu::assets {

namespace {

struct Layout {
    uint32_t vertexCount;
    uint32_t textureCount;
    uint32_t textureTable;
    uint32_t boxMin;
    uint32_t boxMax;
    uint32_t bytesNeeded;
};

// Each member is the byte offset of a field; bytesNeeded is the file length that covers them all.
constexpr Layout kLaterLayout{0x3C, 0x50, 0x54, 0xBC, 0xC8, 212};
constexpr Layout kVanillaLayout{0x44, 0x5C, 0x60, 0xD0, 0xDC, 232};
constexpr uint32_t kLastVanillaVersion = 263;
constexpr uint64_t kTextureEntryBytes = 16;

}  // namespace

bool readFoliageModelHeader(const uint8_t* data, size_t size, FoliageModelHeader& out) {
    const M2Fields f(data, size);
    // The version needs 8 bytes before the layout, and so the full length to check, is known.
    if (!f.holds(0, 8)) return false;
    const uint32_t version = f.u32(4);
    const Layout& layout = version <= kLastVanillaVersion ? kVanillaLayout : kLaterLayout;
    if (!f.holds(0, layout.bytesNeeded)) return false;
    // The fields are filled in a local copy, so `out` is left unchanged on any failure.
    FoliageModelHeader header;
    header.version = version;
    header.vertexCount = f.u32(layout.vertexCount);
    header.boxMin = f.vec3(layout.boxMin);
    header.boxMax = f.vec3(layout.boxMax);
    header.textureCount = f.u32(layout.textureCount);
    header.textureTableOffset = f.u32(layout.textureTable);
    out = header;
    return true;
}

std::vector<std::string> readFoliageTextureNames(const uint8_t* data, size_t size) {
    FoliageModelHeader header;
    if (!readFoliageModelHeader(data, size, header)) return {};
    if (header.textureCount == 0 || header.textureCount > kFoliageMaxTextures) return {};
    const M2Fields f(data, size);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < header.textureCount; ++i) {
        // The entry offset is computed in 64 bits. Table 0x100 gives entry 2 at 0x100 + 2 * 16 =
        // 0x120.
        const uint64_t entry = header.textureTableOffset + i * kTextureEntryBytes;
        // Later entries lie further on, so once one does not fit, none after it can, and the walk
        // stops.
        if (!f.holds(entry, kTextureEntryBytes)) break;
        const uint32_t length = f.u32(entry + 8);
        const uint32_t offset = f.u32(entry + 12);
        // A name outside the file skips only its own entry; later entries are still read.
        if (length == 0 || !f.holds(offset, length)) continue;
        const char* name = reinterpret_cast<const char*>(data + offset);
        // The name is cut at its first zero byte within its stated length; a name that starts with
        // zero is left out.
        const size_t kept = ::strnlen(name, length);
        if (kept == 0) continue;
        names.emplace_back(name, kept);
    }
    return names;
}

}  // namespace varnu::assets

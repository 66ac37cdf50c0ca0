/*
 * Writes and reads WOC1 collision files: a header holding the triangle count, the tile coordinates
 * and the bounds, then each triangle as three vertices and one flag byte. save caps the count and
 * replaces non-finite floats and out-of-range tiles. load refuses a wrong magic, a cut header or
 * an oversized count. It keeps the triangles a truncated file does hold and drops those without
 * area.
 */
#include "openformats/woc_loader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/atomic_file.h"
#include "core/byte_builder.h"
#include "core/byte_reader.h"
#include "core/file_bytes.h"
#include "core/log_line.h"
#include "openformats/collision_geometry.h"
#include "openformats/finite_value.h"

namespace varnu {

namespace {

constexpr char kMagic[4] = {'W', 'O', 'C', '1'};
constexpr float kMinNormalLength = 1e-8f;  // below it a triangle has no area

// Out-of-range tile numbers become kCentreTile, both when saving and when loading.
uint32_t tileInRange(uint32_t tile) { return tile < WOCLoader::kTileLimit ? tile : WOCLoader::kCentreTile; }

void putVertex(ByteBuilder& out, const CollisionVertex& v) {
    for (float value : v) out.f32(finiteOr(value, 0.0f));
}

bool readVertex(ByteReader& in, CollisionVertex& v) {
    for (float& value : v) {
        if (!in.readF32(value)) return false;
        value = finiteOr(value, 0.0f);
    }
    return true;
}

}  // namespace

bool WOCLoader::save(const CollisionMesh& mesh, const std::string& path) {
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(mesh.triangles.size(), kMaxTriangles));
    ByteBuilder out;
    // Reserves room for the header and all count triangles before writing.
    out.reserve(kHeaderSize + size_t(count) * kTriangleSize);
    out.bytes(kMagic, sizeof kMagic);
    out.u32(count).u32(tileInRange(mesh.tileX)).u32(tileInRange(mesh.tileY));
    putVertex(out, mesh.boundMin);
    putVertex(out, mesh.boundMax);
    for (uint32_t i = 0; i < count; ++i) {
        const CollisionTriangle& t = mesh.triangles[i];
        putVertex(out, t.v0);
        putVertex(out, t.v1);
        putVertex(out, t.v2);
        // Flags are written as they are, unchecked.
        out.u8(t.flags);
    }
    if (!writeFileAtomically(path, out.data())) return false;
    logLine(LogLevel::Info, "WOC saved: ", path, " (", count, " triangles)");
    return true;
}

CollisionMesh WOCLoader::load(const std::string& path) {
    // Unlike exists, load and save take the full path, extension included.
    const std::vector<uint8_t> bytes = readFileBytes(path);
    ByteReader in(bytes);
    char magic[4] = {};
    // A wrong magic, or a file too short to hold one, gives an empty mesh with no log line.
    if (!in.readBytes(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0) return CollisionMesh();

    uint32_t count = 0, tileX = 0, tileY = 0;
    CollisionVertex boundMin{}, boundMax{};
    if (!in.readU32(count) || !in.readU32(tileX) || !in.readU32(tileY) || !readVertex(in, boundMin) ||
        !readVertex(in, boundMax)) {
        logLine(LogLevel::Error, "WOC header cut short (", bytes.size(), " bytes): ", path);
        return CollisionMesh();
    }
    // Only the count is a reason to refuse; tile numbers out of range are replaced by kCentreTile,
    // with the warning below.
    if (count > kMaxTriangles) {
        logLine(LogLevel::Error, "WOC triCount rejected (", count, "): ", path);
        return CollisionMesh();
    }
    if (tileX >= kTileLimit || tileY >= kTileLimit) {
        logLine(LogLevel::Warn, "WOC tile coord out of range (", tileX, ",", tileY, ") - clamping");
    }

    CollisionMesh mesh;
    mesh.tileX = tileInRange(tileX);
    mesh.tileY = tileInRange(tileY);
    mesh.boundMin = boundMin;
    mesh.boundMax = boundMax;
    // Room for what the file can hold, not for what its count claims.
    mesh.triangles.reserve(std::min<size_t>(count, in.remaining() / kTriangleSize));
    uint32_t read = 0;
    // Stops at the count or when less than one triangle is left, so a truncated file keeps the
    // triangles it holds.
    for (; read < count && in.remaining() >= kTriangleSize; ++read) {
        CollisionTriangle t;
        readVertex(in, t.v0);
        readVertex(in, t.v1);
        readVertex(in, t.v2);
        in.readU8(t.flags);  // kept as stored, unknown bits included
        // Triangles whose normal is shorter than kMinNormalLength are dropped but still counted in
        // read.
        if (collision::lengthOf(collision::normalOf(t.v0, t.v1, t.v2)) < kMinNormalLength) continue;
        mesh.triangles.push_back(t);
    }
    // For example, a count of 10 with 7 triangles present, 2 of them degenerate, logs this warning
    // and then "5/10 triangles, 2 degenerate skipped".
    if (read < count) {
        logLine(LogLevel::Warn, "WOC file cut short: ", path, " holds ", read, " of its ", count,
                " triangles; keeping those");
    }
    const size_t kept = mesh.triangles.size();
    logLine(LogLevel::Info, "WOC loaded: ", path, " (", kept, "/", count, " triangles, ", read - kept,
            " degenerate skipped)");
    return mesh;
}

bool WOCLoader::exists(const std::string& basePath) {
    // Adds ".woc" to a base path, while load and save take the full path.
    return std::filesystem::exists(std::filesystem::path(basePath + ".woc"));
}

}  // namespace varnu

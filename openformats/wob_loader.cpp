/*
 * Turns a WOBBuilding into WOB1 bytes and back. save caps each count to the format's limits and
 * replaces non-finite floats as it builds the bytes, then writes the file in one atomic step.
 * Reading goes through WOBParser, which walks a ByteReader over the bytes in file order (header,
 * groups, portals, doodads). It stops at the first record that is cut short or over a limit and
 * logs one Error line; parseWOB then drops whatever had been filled. The writer and the reader
 * apply the same value rules.
 */
#include "openformats/wob_loader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "core/atomic_file.h"
#include "core/byte_builder.h"
#include "core/byte_reader.h"
#include "core/file_bytes.h"
#include "core/log_line.h"
#include "openformats/finite_value.h"
#include "openformats/lookup_candidates.h"
#include "openformats/stored_path.h"

namespace varnu {

namespace {

constexpr char kMagic[4] = {'W', 'O', 'B', '1'};
// 48 bytes, twelve floats; used to check that a group's whole vertex block is present before that
// list is sized.
constexpr uint64_t kVertexBytes = sizeof(WOBVertex);
constexpr uint64_t kIndexBytes = 4;
constexpr uint64_t kCornerBytes = 12;

// ---------------------------------------------------------------------------------------------
// Shared value rules

float radiusOrOne(float radius) { return std::isfinite(radius) && !(radius < 0.0f) ? radius : 1.0f; }

// ---------------------------------------------------------------------------------------------
// Writing

void putString(ByteBuilder& out, const std::string& text) {
    // Longer text is cut to its first 1024 bytes, so the length fits the u16 prefix; a 1500-byte
    // name is written as 1024 bytes.
    const size_t length = std::min<size_t>(text.size(), kMaxWOBString);
    out.u16(static_cast<uint16_t>(length)).bytes(text.data(), length);
}

template <size_t N>
void putFloats(ByteBuilder& out, const std::array<float, N>& values) {
    for (float value : values) out.f32(value);
}

void putGroup(ByteBuilder& out, const WOBGroup& group) {
    putString(out, group.name);
    // The capped counts go into the header and also drive the loops below, so the counts in the
    // file match the records written.
    const uint32_t vertexCount = static_cast<uint32_t>(std::min<size_t>(group.vertices.size(), kMaxWOBVertices));
    const uint32_t indexCount = static_cast<uint32_t>(std::min<size_t>(group.indices.size(), kMaxWOBIndices));
    const uint32_t pathCount = static_cast<uint32_t>(std::min<size_t>(group.texturePaths.size(), kMaxWOBTexturePaths));
    out.u32(vertexCount).u32(indexCount).u32(pathCount).u8(group.outdoor);
    putFloats(out, finiteOr(group.boundMin, 0.0f));
    putFloats(out, finiteOr(group.boundMax, 0.0f));
    for (uint32_t i = 0; i < vertexCount; ++i) {
        WOBVertex vertex = group.vertices[i];
        vertex.sanitize();
        putFloats(out, vertex.position);
        putFloats(out, vertex.normal);
        putFloats(out, vertex.texCoord);
        putFloats(out, vertex.color);
    }
    // Indices are checked against the capped vertex count: with 1000001 vertices the writer keeps
    // 1000000, and an index of 1000000 is written as 0.
    for (uint32_t i = 0; i < indexCount; ++i) out.u32(group.indices[i] < vertexCount ? group.indices[i] : 0);
    for (uint32_t i = 0; i < pathCount; ++i) putString(out, group.texturePaths[i]);
    // The material count comes after the texture paths; the reader accepts data that ends just
    // before it.
    const uint32_t materialCount = static_cast<uint32_t>(std::min<size_t>(group.materials.size(), kMaxWOBMaterials));
    out.u32(materialCount);
    for (uint32_t i = 0; i < materialCount; ++i) {
        const WOBMaterial& material = group.materials[i];
        putString(out, material.texturePath);
        out.u32(material.flags).u32(material.shader).u32(material.blendMode);
    }
}

// ---------------------------------------------------------------------------------------------
// Reading

/// Where in the file a record lies, for the line of a file that ends inside it.
struct Place {
    // Text naming the record in the cut-short message, such as "group" or "the header".
    const char* kind;
    size_t index = 0;
    bool numbered = true;
};

class WOBParser {
public:
    // base_ refers to the caller's basePath, so the parser must not outlive that string; parseWOB
    // creates and uses it within one expression.
    WOBParser(const std::vector<uint8_t>& bytes, const std::string& basePath) : in_(bytes), base_(basePath) {}

    /// Fills `out`; false (logged, unless the magic is wrong) when the file is refused.
    bool parse(WOBBuilding& out) {
        char magic[4];
        // A wrong or missing magic returns false without a log line, unlike every later refusal.
        if (!in_.readBytes(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0) return false;
        const Place header{"the header", 0, false};
        uint32_t groups = 0, portals = 0, doodads = 0;
        float radius = 0;
        if (!in_.readU32(groups) || !in_.readU32(portals) || !in_.readU32(doodads) || !in_.readF32(radius))
            return cut(header);
        // The limits are checked before any record is read, so a header claiming 5000 groups is
        // refused before anything is allocated.
        if (groups > kMaxWOBGroups || portals > kMaxWOBPortals || doodads > kMaxWOBDoodads)
            return refuse("WOB header rejected (groups=", groups, " portals=", portals, " doodads=", doodads, ")");
        // The radius is replaced, not refused: NaN, infinite or negative becomes 1, while 0 stays.
        out.boundRadius = radiusOrOne(radius);
        if (!readString(out.name, header, [&](uint16_t n) { return refuse("WOB name length rejected (", n, ")"); }))
            return false;

        for (uint32_t g = 0; g < groups; ++g) {
            // Each record is appended before it is read, so a failure leaves a partly filled entry
            // that parseWOB discards along with the rest.
            out.groups.emplace_back();
            if (!readGroup(g, out.groups.back())) return false;
        }
        for (uint32_t p = 0; p < portals; ++p) {
            out.portals.emplace_back();
            // Portals get the header's group count so their group numbers can be bounded by it.
            if (!readPortal(p, groups, out.portals.back())) return false;
        }
        for (uint32_t d = 0; d < doodads; ++d) {
            out.doodads.emplace_back();
            if (!readDoodad(d, out.doodads.back())) return false;
        }
        // Reached only when every record has been read in full; bytes after the last doodad are
        // never looked at.
        logLine(LogLevel::Info, "WOB loaded: ", base_, " (", groups, " groups, ", portals, " portals, ", doodads,
                " doodads)");
        return true;
    }

private:
    bool readGroup(uint32_t g, WOBGroup& group) {
        // Every cut-short message for this group names it by index, as in "cut short in group 2".
        const Place place{"group", g};
        if (!readString(group.name, place,
                        [&](uint16_t n) { return refuse("WOB group ", g, " name length rejected (", n, ")"); }))
            return false;
        uint32_t vertexCount = 0, indexCount = 0, pathCount = 0;
        uint8_t outdoor = 0;
        if (!in_.readU32(vertexCount) || !in_.readU32(indexCount) || !in_.readU32(pathCount)) return cut(place);
        // The counts are checked before the outdoor byte and bounds are read, so an oversized
        // count is refused even when the file also ends there.
        if (vertexCount > kMaxWOBVertices || indexCount > kMaxWOBIndices || pathCount > kMaxWOBTexturePaths)
            return refuse("WOB group ", g, " counts rejected (verts=", vertexCount, " indices=", indexCount,
                          " textures=", pathCount, ")");
        if (!in_.readU8(outdoor) || !readFloats(group.boundMin) || !readFloats(group.boundMax)) return cut(place);
        // Any nonzero byte counts as outdoor, so 7 is stored as 1.
        group.outdoor = outdoor != 0 ? 1 : 0;

        // Both blocks must be there before their lists are sized.
        if (!rangeFits(0, vertexCount, kVertexBytes, in_.remaining())) return cut(place);
        // Past the range check the reads below go unchecked, and each vertex is sanitised as soon
        // as it is read.
        group.vertices.resize(vertexCount);
        for (WOBVertex& vertex : group.vertices) {
            readFloats(vertex.position);
            readFloats(vertex.normal);
            readFloats(vertex.texCoord);
            readFloats(vertex.color);
            vertex.sanitize();
        }
        if (!rangeFits(0, indexCount, kIndexBytes, in_.remaining())) return cut(place);
        group.indices.resize(indexCount);
        for (uint32_t& index : group.indices) {
            in_.readU32(index);
            // Out-of-range indices become 0 instead of refusing the file: with 3 vertices, an
            // index of 5 is read as 0.
            if (index >= vertexCount) index = 0;
        }

        for (uint32_t t = 0; t < pathCount; ++t) {
            std::string path;
            if (!readString(path, place, [&](uint16_t n) {
                    return refuse("WOB group ", g, " texture path length rejected (", n, ")");
                }))
                return false;
            // Paths are checked only after the length rules, so an overlong path refuses the file
            // instead of being emptied.
            group.texturePaths.push_back(checkedPath(std::move(path), "group texture"));
        }

        // A file may end right after a group's texture paths: that group has no materials.
        uint32_t materialCount = 0;
        if (!in_.readU32(materialCount)) return true;
        // Checked before any material is read, so a count of 300 refuses the file even if all 300
        // materials are present.
        if (materialCount > kMaxWOBMaterials)
            return refuse("WOB group ", g, " material count rejected (", materialCount, ")");
        for (uint32_t m = 0; m < materialCount; ++m) {
            WOBMaterial material;
            if (!readString(material.texturePath, place, [&](uint16_t n) {
                    return refuse("WOB group ", g, " material ", m, " texture path length rejected (", n, ")");
                }))
                return false;
            material.texturePath = checkedPath(std::move(material.texturePath), "material texture");
            if (!in_.readU32(material.flags) || !in_.readU32(material.shader) || !in_.readU32(material.blendMode))
                return cut(place);
            group.materials.push_back(std::move(material));
        }
        return true;
    }

    bool readPortal(uint32_t p, uint32_t groupCount, WOBPortal& portal) {
        const Place place{"portal", p};
        uint32_t cornerCount = 0;
        if (!in_.readI32(portal.groupA) || !in_.readI32(portal.groupB) || !in_.readU32(cornerCount)) return cut(place);
        // The corner limit is checked before the range, so an oversized count is refused with its
        // own message and not reported as cut short.
        if (cornerCount > kMaxWOBPortalCorners)
            return refuse("WOB portal ", p, " vertex count rejected (", cornerCount, ")");
        if (!rangeFits(0, cornerCount, kCornerBytes, in_.remaining())) return cut(place);
        portal.vertices.resize(cornerCount);
        for (auto& corner : portal.vertices) {
            readFloats(corner);
            corner = finiteOr(corner, 0.0f);
        }
        // Both fit in 32 signed bits: the group count is at most kMaxWOBGroups.
        const int32_t groups = static_cast<int32_t>(groupCount);
        // Only numbers that are too large become -1: with 3 groups a groupA of 3 becomes -1, while
        // a negative value such as -5 is kept as read.
        if (portal.groupA >= groups) portal.groupA = -1;
        if (portal.groupB >= groups) portal.groupB = -1;
        return true;
    }

    bool readDoodad(uint32_t d, WOBDoodad& doodad) {
        const Place place{"doodad", d};
        if (!readString(doodad.modelPath, place, [&](uint16_t n) {
                return refuse("WOB doodad ", d, " model path length rejected (", n, ")");
            }))
            return false;
        // The path is checked before the floats are read, so a Warn line can appear for a doodad
        // that then turns out to be cut short.
        doodad.modelPath = checkedPath(std::move(doodad.modelPath), "doodad");
        if (!readFloats(doodad.position) || !readFloats(doodad.rotation) || !in_.readF32(doodad.scale))
            return cut(place);
        doodad.position = finiteOr(doodad.position, 0.0f);
        doodad.rotation = finiteOr(doodad.rotation, 0.0f);
        // A stored scale of 0 or -2 comes back as 1.
        doodad.scale = sanitizedDoodadScale(doodad.scale);
        return true;
    }

    /// A length-prefixed string; `tooLong` refuses a length beyond the format's limit.
    template <typename TooLong>
    bool readString(std::string& out, const Place& place, TooLong tooLong) {
        uint16_t length = 0;
        if (!in_.readU16(length)) return cut(place);
        // The limit is checked before the bytes left, so an overlong length gets its own message
        // even when the file also ends early.
        if (length > kMaxWOBString) return tooLong(length);
        if (length > in_.remaining()) return cut(place);
        // Copies exactly length bytes, zero bytes included; the file stores no terminator.
        out.assign(reinterpret_cast<const char*>(in_.current()), length);
        in_.skip(length);
        return true;
    }

    template <size_t N>
    bool readFloats(std::array<float, N>& out) {
        for (float& value : out) {
            if (!in_.readF32(value)) return false;
        }
        return true;
    }

    /// `path`, or an empty string (with its Warn line) when it could leave the folder it is
    /// joined to; the entry stays so the positions of the others keep their meaning.
    static std::string checkedPath(std::string path, const char* kind) {
        if (!isUnsafeStoredPath(path)) return path;
        logLine(LogLevel::Warn, "WOB ", kind, " path rejected (traversal): ", path);
        return {};
    }

    // Produces lines such as "WOB file cut short in group 2: " followed by the base path, or "...
    // in the header: ..." for the header.
    bool cut(const Place& place) {
        if (!place.numbered) return refuse("WOB file cut short in ", place.kind);
        return refuse("WOB file cut short in ", place.kind, " ", place.index);
    }

    template <typename... Parts>
    bool refuse(const Parts&... parts) {
        // Every refusal ends with ": " and the base path and returns false, so callers can return
        // its result directly.
        logLine(LogLevel::Error, parts..., ": ", base_);
        return false;
    }

    ByteReader in_;
    const std::string& base_;
};

}  // namespace

bool WOBLoader::save(const WOBBuilding& building, const std::string& basePath) {
    // Each list is capped and only its first entries are written: with 5000 groups the file holds
    // the first 4096 and its header says 4096.
    const uint32_t groups = static_cast<uint32_t>(std::min<size_t>(building.groups.size(), kMaxWOBGroups));
    const uint32_t portals = static_cast<uint32_t>(std::min<size_t>(building.portals.size(), kMaxWOBPortals));
    const uint32_t doodads = static_cast<uint32_t>(std::min<size_t>(building.doodads.size(), kMaxWOBDoodads));

    ByteBuilder out;
    out.bytes(kMagic, sizeof kMagic).u32(groups).u32(portals).u32(doodads).f32(radiusOrOne(building.boundRadius));
    putString(out, building.name);
    for (uint32_t g = 0; g < groups; ++g) putGroup(out, building.groups[g]);
    for (uint32_t p = 0; p < portals; ++p) {
        const WOBPortal& portal = building.portals[p];
        const uint32_t corners = static_cast<uint32_t>(std::min<size_t>(portal.vertices.size(), kMaxWOBPortalCorners));
        // Portal group numbers are written as stored; the reader turns any number not below the
        // group count into -1.
        out.i32(portal.groupA).i32(portal.groupB).u32(corners);
        for (uint32_t c = 0; c < corners; ++c) putFloats(out, finiteOr(portal.vertices[c], 0.0f));
    }
    for (uint32_t d = 0; d < doodads; ++d) {
        const WOBDoodad& doodad = building.doodads[d];
        putString(out, doodad.modelPath);
        putFloats(out, finiteOr(doodad.position, 0.0f));
        putFloats(out, finiteOr(doodad.rotation, 0.0f));
        // This is the reader's scale rule, so a saved scale reads back unchanged.
        out.f32(sanitizedDoodadScale(doodad.scale));
    }

    // The ".wob" extension is added here; this function logs only when the write succeeds.
    if (!writeFileAtomically(basePath + ".wob", out.data())) return false;
    logLine(LogLevel::Info, "WOB saved: ", basePath, ".wob (", groups, " groups)");
    return true;
}

WOBBuilding parseWOB(const std::vector<uint8_t>& bytes, const std::string& basePath) {
    WOBBuilding building;
    // A refused file yields a newly made building, never the partly filled one.
    if (!WOBParser(bytes, basePath).parse(building)) return WOBBuilding();
    return building;
}

WOBBuilding WOBLoader::load(const std::string& basePath) {
    // A missing or unreadable file is parsed like any other bytes; without a valid magic it is
    // refused with no log line.
    return parseWOB(readFileBytes(basePath + ".wob"), basePath);
}

bool WOBLoader::exists(const std::string& basePath) { return std::filesystem::exists(basePath + ".wob"); }

WOBBuilding WOBLoader::find(const std::string& name, const std::vector<std::string>& roots) {
    for (const std::string& candidate :
         lookupCandidates(name, roots, {"custom_zones/buildings/", "output/buildings/"})) {
        if (!exists(candidate)) continue;
        WOBBuilding building = load(candidate);
        // A building with no groups, whether refused or stored with zero groups, is passed over
        // and the search goes on to the next candidate.
        if (!building.groups.empty()) return building;
    }
    return WOBBuilding();
}

}  // namespace varnu

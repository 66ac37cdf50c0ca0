/*
 * Turns a WOBBuilding into the game-side WMOModel. toWMOModel clears the converted lists and then
 * fills them in four steps. Materials come first, with duplicates merged and a block of texture
 * names built up with each name's offset. Next comes one WMOGroup per WOB group, then the portals
 * and their refs, then the doodads with their own name block and a single default set. Along the
 * way paths get their game extensions back, rotations turn from Euler degrees into quaternions,
 * and 32-bit indices narrow to 16 bits.
 */
#include "openformats/wob_to_wmo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/log_line.h"

namespace varnu {

namespace {

// The only group flag this conversion sets, for an outdoor group.
constexpr uint32_t kOutdoorFlag = 0x8;
// The largest value a 16-bit game index can hold.
constexpr uint32_t kMaxShortIndex = 65535;
constexpr float kRadiansPerDegree = 0.017453292f;
constexpr char kDefaultSetName[] = "Set_$DefaultGlobal";

/// The game's name of a texture that a side file replaced: ".png" or ".PNG" back to ".blp".
std::string gameTextureName(const std::string& path) {
    // Only these two spellings match: "a.png" becomes "a.blp", but "a.Png" and paths shorter than
    // four characters stay as they are.
    if (path.size() >= 4) {
        const std::string tail = path.substr(path.size() - 4);
        if (tail == ".png" || tail == ".PNG") return path.substr(0, path.size() - 4) + ".blp";
    }
    return path;
}

/// The game's name of a placed model: a ".wom" extension (exactly so) back to ".m2".
std::string gameModelName(const std::string& path) {
    const size_t dot = path.rfind('.');
    // The text after the last dot must be exactly "wom": "tree.wom" becomes "tree.m2", while
    // "tree.WOM" and "tree.wom2" stay.
    if (dot != std::string::npos && path.compare(dot + 1, std::string::npos, "wom") == 0)
        return path.substr(0, dot) + ".m2";
    return path;
}

/// A game building's texture names are laid end to end, each followed by one zero byte; its
/// materials refer to a name by that offset.
void convertMaterials(const WOBBuilding& building, WMOModel& model) {
    using Identity = std::tuple<std::string, uint32_t, uint32_t>;  // path as stored, flags, blend mode
    std::set<Identity> seen;
    std::unordered_map<std::string, uint32_t> offsetByName;
    uint32_t nextOffset = 0;
    for (const WOBGroup& group : building.groups) {
        for (const WOBMaterial& from : group.materials) {
            // Materials that repeat across groups collapse to one entry. The shader is not part of
            // the key, so a later material that differs only in shader is dropped and the first
            // one's shader is kept.
            if (!seen.emplace(from.texturePath, from.flags, from.blendMode).second) continue;
            WMOMaterial material;
            material.flags = from.flags;
            material.shader = from.shader;
            material.blendMode = from.blendMode;
            const std::string texture = gameTextureName(from.texturePath);
            // A material with no texture leaves texture1 at the value WMOMaterial starts with.
            if (!texture.empty()) {
                const auto [known, added] = offsetByName.emplace(texture, nextOffset);
                // Each distinct name is added once, and offsets grow by the name's length plus its
                // zero byte: "a.blp" takes offset 0 and the next name takes offset 6.
                if (added) {
                    model.textureIndexByOffset[nextOffset] = static_cast<uint32_t>(model.textures.size());
                    model.textures.push_back(texture);
                    nextOffset += static_cast<uint32_t>(texture.size()) + 1;
                }
                // known points at the existing entry when the name was already present, so both
                // cases get the offset of the same name.
                material.texture1 = known->second;
            }
            model.materials.push_back(material);
        }
    }
}

WMOGroup convertGroup(const WOBGroup& from) {
    WMOGroup group;
    group.name = from.name;
    group.flags = from.outdoor != 0 ? kOutdoorFlag : 0;
    group.boundsMin = from.boundMin;
    group.boundsMax = from.boundMax;
    group.vertices.reserve(from.vertices.size());
    for (const WOBVertex& v : from.vertices) {
        group.vertices.push_back(WMOVertex{v.position, v.normal, v.texCoord, v.color});
    }
    group.indices.reserve(from.indices.size());
    bool warned = false;
    for (uint32_t index : from.indices) {
        if (index > kMaxShortIndex) {
            // One line per group: a building converted from a large mesh may hold thousands.
            if (!warned) {
                logLine(LogLevel::Warn, "toWMOModel: group '", from.name, "' has index > 65535 (clamping to 0)");
                warned = true;
            }
            // An index of 70000 becomes 0, so its triangle points at vertex 0.
            index = 0;
        }
        group.indices.push_back(static_cast<uint16_t>(index));
    }
    return group;
}

void convertPortals(const WOBBuilding& building, WMOModel& model) {
    for (size_t i = 0; i < building.portals.size(); ++i) {
        const WOBPortal& from = building.portals[i];
        WMOPortal portal;
        // All portal corners share one list, each portal's after the previous ones: after a
        // 3-corner portal, a 4-corner portal starts at 3.
        portal.startVertex = static_cast<uint16_t>(model.portalVertices.size());
        portal.vertexCount = static_cast<uint16_t>(from.vertices.size());
        model.portals.push_back(portal);
        model.portalVertices.insert(model.portalVertices.end(), from.vertices.begin(), from.vertices.end());
        // The ref's fields are 16 bits wide; the group numbers are not checked against the count.
        if (from.groupA >= 0)
            model.portalRefs.push_back(
                WMOPortalRef{static_cast<uint16_t>(i), static_cast<uint16_t>(from.groupA), -1, 0});
        // A portal with both groups gets two refs, side -1 for groupA and side 1 for groupB; a
        // group number below 0 gets no ref.
        if (from.groupB >= 0)
            model.portalRefs.push_back(
                WMOPortalRef{static_cast<uint16_t>(i), static_cast<uint16_t>(from.groupB), 1, 0});
    }
}

void convertDoodads(const WOBBuilding& building, WMOModel& model) {
    uint32_t offset = 0;
    for (const WOBDoodad& from : building.doodads) {
        const std::string name = gameModelName(from.modelPath);
        // Names are not shared: two doodads with the same model get separate entries at different
        // offsets.
        model.doodadNames[offset] = name;
        WMODoodad doodad;
        doodad.nameOffset = offset;
        doodad.position = from.position;
        // The rotation goes from Euler degrees to a quaternion, and every doodad's colour is set
        // to opaque white.
        doodad.rotation = eulerDegreesToQuaternion(from.rotation);
        doodad.scale = from.scale;
        doodad.color = {1.0f, 1.0f, 1.0f, 1.0f};
        model.doodads.push_back(doodad);
        // Offsets follow the rule used for texture names: "a.m2" at offset 0 puts the next name at
        // 5.
        offset += static_cast<uint32_t>(name.size()) + 1;
    }
    if (model.doodads.empty()) return;
    WMODoodadSet set;
    // Copies the 18 characters of the name without its terminating zero byte.
    std::memcpy(set.name.data(), kDefaultSetName, sizeof kDefaultSetName - 1);
    set.firstDoodad = 0;
    set.doodadCount = static_cast<uint32_t>(model.doodads.size());
    model.doodadSets.push_back(set);
}

}  // namespace

std::array<float, 4> eulerDegreesToQuaternion(const std::array<float, 3>& degrees) {
    // Half angles in radians; 90 degrees about z gives hz of about 0.785 and the result (0, 0,
    // 0.7071, 0.7071).
    const float hx = degrees[0] * kRadiansPerDegree * 0.5f;
    const float hy = degrees[1] * kRadiansPerDegree * 0.5f;
    const float hz = degrees[2] * kRadiansPerDegree * 0.5f;
    const float sx = std::sin(hx), cx = std::cos(hx);
    const float sy = std::sin(hy), cy = std::cos(hy);
    const float sz = std::sin(hz), cz = std::cos(hz);
    return {sx * cy * cz - cx * sy * sz, cx * sy * cz + sx * cy * sz, cx * cy * sz - sx * sy * cz,
            cx * cy * cz + sx * sy * sz};
}

bool toWMOModel(const WOBBuilding& building, WMOModel& model) {
    // Checked before anything is cleared, so a building without groups leaves every field of model
    // as it was.
    if (building.groups.empty()) return false;
    model.nGroups = static_cast<uint32_t>(building.groups.size());
    model.groups.clear();
    model.textures.clear();
    model.textureIndexByOffset.clear();
    model.materials.clear();
    model.portals.clear();
    model.portalVertices.clear();
    model.portalRefs.clear();
    model.doodads.clear();
    model.doodadNames.clear();
    model.doodadSets.clear();

    convertMaterials(building, model);
    model.groups.reserve(building.groups.size());
    for (const WOBGroup& group : building.groups) model.groups.push_back(convertGroup(group));
    convertPortals(building, model);
    convertDoodads(building, model);
    return true;
}

}  // namespace varnu

/*
 * Converts a loaded WMO model into a WOB building: every group becomes a WOB group with sanitised
 * vertices, its indices and a material list; portals keep their in-range corners and the groups
 * that reference them; doodads whose name resolves keep finite positions, rotations as Euler
 * degrees and sanitised scales. Texture and doodad paths are rewritten to the side files' .png and
 * .wom names. One bounding radius, the longest finite vertex distance from the origin over all
 * groups, is carried through convertGroup by reference and only grows.
 */
#include "openformats/wmo_to_wob.h"

#include <algorithm>
#include <cmath>

#include "core/log_line.h"
#include "openformats/finite_value.h"
#include "openformats/path_extension.h"

namespace varnu {

namespace {

constexpr float kDegreesPerRadian = 57.29578f;  // the float nearest to 180 / pi
constexpr float kGimbalEpsilon = 1.1920929e-7f;  // 2^-23: below it both terms of X are noise
constexpr uint32_t kOutdoorFlag = 0x8;

bool isFinite(const std::array<float, 4>& q) {
    return std::all_of(q.begin(), q.end(), [](float v) { return std::isfinite(v); });
}

WOBGroup convertGroup(const WMOModel& model, const WMOGroup& source, float& radius) {
    WOBGroup group;
    group.name = source.name;
    group.outdoor = (source.flags & kOutdoorFlag) != 0 ? 1 : 0;
    group.boundMin = source.boundsMin;
    group.boundMax = source.boundsMax;
    group.vertices.reserve(source.vertices.size());
    for (const WMOVertex& from : source.vertices) {
        WOBVertex vertex{from.position, from.normal, from.texCoord, from.color};
        vertex.sanitize();
        const auto& p = vertex.position;
        const float length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        // A NaN or infinite length leaves the radius unchanged, but the vertex is still kept.
        if (std::isfinite(length)) radius = std::max(radius, length);
        group.vertices.push_back(vertex);
    }
    group.indices.assign(source.indices.begin(), source.indices.end());
    // Every group receives the model's whole material list; texturePaths gains an entry only for
    // materials whose texture resolves, so its positions need not match those of materials.
    for (const WMOMaterial& from : model.materials) {
        WOBMaterial material;
        material.flags = from.flags;
        material.shader = from.shader;
        material.blendMode = from.blendMode;
        const auto texture = model.textureIndexByOffset.find(from.texture1);
        // The offset must be known and its index inside textures; otherwise the material keeps its
        // default texture path.
        if (texture != model.textureIndexByOffset.end() && texture->second < model.textures.size()) {
            material.texturePath = withExtension(model.textures[texture->second], ".png");
            group.texturePaths.push_back(material.texturePath);
        }
        group.materials.push_back(std::move(material));
    }
    return group;
}

/// The portals that keep at least one corner, each joined to the groups of its first two
/// references.
std::vector<WOBPortal> convertPortals(const WMOModel& model) {
    std::vector<WOBPortal> portals;
    for (size_t i = 0; i < model.portals.size(); ++i) {
        const WMOPortal& from = model.portals[i];
        WOBPortal portal;
        int found = 0;
        for (const WMOPortalRef& ref : model.portalRefs) {
            // The first matching reference sets groupA and the second sets groupB; with only one,
            // groupB keeps its default.
            if (ref.portalIndex != static_cast<uint16_t>(i)) continue;
            (found == 0 ? portal.groupA : portal.groupB) = ref.groupIndex;
            if (++found == 2) break;
        }
        for (uint32_t j = 0; j < from.vertexCount; ++j) {
            const uint32_t corner = uint32_t(from.startVertex) + j;
            // Corners past the portal vertex list are dropped, and a portal left with none is
            // dropped, so output positions can differ from the source's.
            if (corner < model.portalVertices.size()) portal.vertices.push_back(model.portalVertices[corner]);
        }
        if (!portal.vertices.empty()) portals.push_back(std::move(portal));
    }
    return portals;
}

std::vector<WOBDoodad> convertDoodads(const WMOModel& model) {
    std::vector<WOBDoodad> doodads;
    for (const WMODoodad& from : model.doodads) {
        const auto name = model.doodadNames.find(from.nameOffset);
        // A doodad whose name offset is unknown is left out.
        if (name == model.doodadNames.end()) continue;
        WOBDoodad doodad;
        doodad.modelPath = withExtension(name->second, ".wom");
        doodad.position = finiteOr(from.position, 0.0f);
        doodad.rotation = quaternionToEulerDegrees(from.rotation);
        doodad.scale = sanitizedDoodadScale(from.scale);
        doodads.push_back(std::move(doodad));
    }
    return doodads;
}

}  // namespace

std::array<float, 3> quaternionToEulerDegrees(const std::array<float, 4>& quaternion) {
    // A non-finite quaternion is replaced by the identity, which yields (0, 0, 0).
    const std::array<float, 4> q = isFinite(quaternion) ? quaternion : std::array<float, 4>{0, 0, 0, 1};
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    const float angleZ = std::atan2(2.0f * (x * y + z * w), (x * x + w * w) - y * y - z * z);
    float sinY = (z * x - y * w) * -2.0f;
    // Clamping keeps asin defined when rounding pushes the value just past one; a NaN is passed on
    // as it is.
    if (!std::isnan(sinY)) sinY = std::clamp(sinY, -1.0f, 1.0f);
    const float angleY = std::asin(sinY);
    // Near the poles both terms of the x angle vanish; its half angle then comes from x and w.
    const float a = 2.0f * (y * z + x * w);
    const float b = w * w - x * x - y * y + z * z;
    const bool pole = std::fabs(a) <= kGimbalEpsilon && std::fabs(b) <= kGimbalEpsilon;
    // A 90-degree turn about y, q = (0, 0.7071, 0, 0.7071), gives sinY = 1 (90 degrees) and a = b
    // = 0, so the pole branch sets the x angle to 2 * atan2(0, 0.7071) = 0.
    const float angleX = pole ? 2.0f * std::atan2(x, w) : std::atan2(a, b);
    // A last pass replaces any non-finite angle with 0.
    return finiteOr(std::array<float, 3>{angleX * kDegreesPerRadian, angleY * kDegreesPerRadian,
                                         angleZ * kDegreesPerRadian},
                    0.0f);
}

WOBBuilding toWOBBuilding(const WMOModel& model, const std::string& name) {
    WOBBuilding building;
    // An empty name becomes "Converted WMO".
    building.name = name.empty() ? "Converted WMO" : name;
    float radius = 0.0f;
    building.groups.reserve(model.groups.size());
    for (const WMOGroup& group : model.groups) building.groups.push_back(convertGroup(model, group, radius));
    building.boundRadius = radius;
    building.portals = convertPortals(model);
    building.doodads = convertDoodads(model);
    logLine(LogLevel::Info, "WOB from WMO: ", building.name, " (", building.groups.size(), " groups, ",
            building.doodads.size(), " doodads)");
    return building;
}

}  // namespace varnu

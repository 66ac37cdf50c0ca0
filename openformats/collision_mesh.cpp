/*
 * Keeps a CollisionMesh's triangle list and bounds. appendModelTriangles moves each indexed model
 * triangle into place with a 4x4 transform, ORs Walkable or Steep onto the caller's flags from its
 * normal, widens the bounds through include and appends it; the two counters tally triangles by
 * those flag bits.
 */
#include "openformats/collision_mesh.h"

#include <algorithm>
#include <cmath>

#include "openformats/collision_geometry.h"

namespace varnu {

namespace {

constexpr float kDegreesToRadians = 0.017453292f;
// Below this a model triangle's normal has no direction to test.
constexpr float kMinModelNormalLength = 1e-6f;

// Applies the column-major matrix with its translation in m[12..14]; the bottom row is ignored, so
// no perspective divide is done.
CollisionVertex transformed(const std::array<float, 16>& m, const CollisionVertex& p) {
    return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
            m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

}  // namespace

size_t CollisionMesh::countWalkable() const {
    return static_cast<size_t>(std::count_if(triangles.begin(), triangles.end(), [](const CollisionTriangle& t) {
        return (t.flags & CollisionFlag::Walkable) != 0;
    }));
}

size_t CollisionMesh::countSteep() const {
    return static_cast<size_t>(std::count_if(triangles.begin(), triangles.end(), [](const CollisionTriangle& t) {
        return (t.flags & CollisionFlag::Steep) != 0;
    }));
}

void CollisionMesh::include(const CollisionVertex& v) {
    for (size_t axis = 0; axis < 3; ++axis) {
        boundMin[axis] = std::min(boundMin[axis], v[axis]);
        boundMax[axis] = std::max(boundMax[axis], v[axis]);
    }
}

void appendModelTriangles(CollisionMesh& mesh, const std::vector<CollisionVertex>& positions,
                          const std::vector<uint32_t>& indices, const std::array<float, 16>& transform, uint8_t flags,
                          float maxSlopeDegrees) {
    if (positions.empty() || indices.size() < 3) return;
    // Cosine of the steepest walkable slope: 45° gives about 0.707, so a face is walkable when its
    // unit normal's z is at least that.
    const float limit = std::cos(maxSlopeDegrees * kDegreesToRadians);
    // Grown as it fills, not to the exact size: a caller adding many models one by one would
    // otherwise copy the whole list for each.
    const size_t needed = mesh.triangles.size() + indices.size() / 3;
    // Doubling growth: with a full capacity of 100 and 30 triangles to add, capacity becomes 200.
    // Triangles skipped later for bad indices are still counted here.
    if (needed > mesh.triangles.capacity()) mesh.triangles.reserve(std::max(needed, 2 * mesh.triangles.capacity()));

    // A trailing group of one or two indices is never read.
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        const uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
        // A triangle with any index past the positions is dropped whole.
        if (a >= positions.size() || b >= positions.size() || c >= positions.size()) continue;
        CollisionTriangle triangle;
        triangle.v0 = transformed(transform, positions[a]);
        triangle.v1 = transformed(transform, positions[b]);
        triangle.v2 = transformed(transform, positions[c]);
        triangle.flags = flags;
        const CollisionVertex n = collision::normalOf(triangle.v0, triangle.v1, triangle.v2);
        const float length = collision::lengthOf(n);
        // Near-degenerate triangles keep only the caller's flags but are still appended and still
        // widen the bounds.
        if (length > kMinModelNormalLength) {
            // Unlike terrain, a model's faces have a side: one facing down is steep.
            const float up = n[2] / length;
            // A vertical face (up 0) gets neither flag for limits below 90°, because the cosine is
            // then above 0.
            if (up >= limit) {
                triangle.flags |= CollisionFlag::Walkable;
            } else if (up < 0.0f) {
                triangle.flags |= CollisionFlag::Steep;
            }
        }
        mesh.include(triangle.v0);
        mesh.include(triangle.v1);
        mesh.include(triangle.v2);
        mesh.triangles.push_back(triangle);
    }
}

}  // namespace varnu

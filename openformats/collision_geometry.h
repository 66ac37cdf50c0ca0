#pragma once

// The small vector sums the collision builders and the WOC reader share, in single precision.

#include <cmath>

#include "openformats/collision_mesh.h"

namespace varnu::collision {

/// (v1 - v0) x (v2 - v0): the normal of a triangle, as long as twice its area.
inline CollisionVertex normalOf(const CollisionVertex& v0, const CollisionVertex& v1, const CollisionVertex& v2) {
    const float ax = v1[0] - v0[0], ay = v1[1] - v0[1], az = v1[2] - v0[2];
    const float bx = v2[0] - v0[0], by = v2[1] - v0[1], bz = v2[2] - v0[2];
    return {ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx};
}

inline float lengthOf(const CollisionVertex& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

}  // namespace varnu::collision

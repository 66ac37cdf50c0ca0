#pragma once

// The client's formats never carry a NaN or an infinity: their writers and readers put a neutral
// value in place of each one (0 as a rule; 1 for scales, a quaternion's w, a normal's z and a
// bounding radius).

#include <array>
#include <cmath>
#include <cstddef>

namespace varnu {

/// `value`, or `fallback` when it is NaN or infinite.
inline float finiteOr(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

/// Each component of `values` that is NaN or infinite replaced by `fallback`.
template <size_t N>
std::array<float, N> finiteOr(std::array<float, N> values, float fallback) {
    for (float& value : values) value = finiteOr(value, fallback);
    return values;
}

}  // namespace varnu

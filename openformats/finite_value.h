#pragma once

// The client's formats replace every NaN or infinite float they write or read by a neutral
// value (0 as a rule, 1 for scales, colours and the like), so no such value ever reaches the
// client's renderer.

#include <array>
#include <cmath>
#include <cstddef>

namespace varnu {

/// `value` when it is finite, else `neutral`. -0 and denormals count as finite.
inline float finiteOr(float value, float neutral) { return std::isfinite(value) ? value : neutral; }

/// Each component of `values` that is NaN or infinite replaced by `neutral`.
template <size_t N>
std::array<float, N> finiteOr(std::array<float, N> values, float neutral) {
    for (float& value : values) value = finiteOr(value, neutral);
    return values;
}

}  // namespace varnu

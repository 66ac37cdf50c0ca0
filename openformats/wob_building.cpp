/*
 * Value rules that both the WOB writer and reader apply, so a building reads back with the same
 * fallbacks it was written with.
 */
#include "openformats/wob_building.h"

#include <cmath>

#include "openformats/finite_value.h"

namespace varnu {

void WOBVertex::sanitize() {
    position = finiteOr(position, 0.0f);
    normal[0] = finiteOr(normal[0], 0.0f);
    normal[1] = finiteOr(normal[1], 0.0f);
    normal[2] = finiteOr(normal[2], 1.0f);
    texCoord = finiteOr(texCoord, 0.0f);
    color = finiteOr(color, 1.0f);
}

float sanitizedDoodadScale(float scale) {
    constexpr float kMinScale = 0.0001f;
    // For example 0.0001 and -3 become 1, while 0.0002 stays.
    return std::isfinite(scale) && scale > kMinScale ? scale : 1.0f;
}

}  // namespace varnu

#pragma once

// A client building record as the game's building record, so code written for game buildings
// can draw a WOB building as well.

#include <array>

#include "formats/wmo/wmo_model.h"
#include "openformats/wob_building.h"

namespace varnu {

/// Replaces the groups (and nGroups), textures, materials, portals and doodads of `model` with
/// those of `building`, leaving every other field as it was. Materials are merged by texture
/// path, flags and blend mode; ".png" texture paths go back to ".blp" and ".wom" model paths to
/// ".m2"; doodads form one set, "Set_$DefaultGlobal". Indices above 65535 become 0 (one Warn line
/// per group). False, with `model` untouched, when the building has no groups.
bool toWMOModel(const WOBBuilding& building, WMOModel& model);

/// The quaternion (x, y, z, w) of Euler angles in degrees about x, y and z, applied x first and
/// z last, in 32-bit arithmetic.
std::array<float, 4> eulerDegreesToQuaternion(const std::array<float, 3>& degrees);

}  // namespace varnu

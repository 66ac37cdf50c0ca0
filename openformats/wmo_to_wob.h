#pragma once

// A game building (a WMO root with its groups loaded) as the client's building record.

#include <array>
#include <string>

#include "formats/wmo/wmo_model.h"
#include "openformats/wob_building.h"

namespace varnu {

/// The building `model` as a WOBBuilding named `name` ("Converted WMO" when empty). Every group
/// gets the building's whole material list; texture paths take ".png" and model paths ".wom" in
/// place of their extensions. Materials whose texture does not resolve keep an empty path,
/// doodads whose name does not resolve and portals without a corner in range are left out.
/// Never fails; logs "WOB from WMO: ..." at Info.
WOBBuilding toWOBBuilding(const WMOModel& model, const std::string& name);

/// Euler angles in degrees about x, y and z of the quaternion (x, y, z, w), in 32-bit arithmetic;
/// a quaternion with a NaN or infinite component counts as the identity, an angle that comes out
/// NaN or infinite as 0.
std::array<float, 3> quaternionToEulerDegrees(const std::array<float, 4>& quaternion);

}  // namespace varnu

#pragma once

// Turns a game model (an M2Model with the triangles and batches of its .skin file) into the
// client's WOMModel. Nothing here logs or touches files; the M2 reader reports its own findings
// and WOMLoader::save checks indices and batch ranges when it writes.

#include <cstdint>
#include <vector>

#include "formats/m2/m2_model.h"
#include "openformats/wom_model.h"

namespace varnu {

/// The WOM form of `model`: its name and bounding radius as they are; vertices with NaN and
/// infinite values replaced (a normal's z by 1) and the second texture coordinates dropped; a
/// bounding box over the vertices that always holds the origin; texture names ending in ".png"
/// in place of their extension; bones; one batch per M2 batch with its texture and material
/// resolved; one animation per sequence of non-zero duration, each bone's three tracks merged
/// into one keyframe list per bone.
WOMModel toWOMModel(const M2Model& model);

/// The model in `modelBytes` (a whole .m2 file) with the skin in `skinBytes` (a whole .skin
/// file, or empty), as a WOMModel; the empty model when the bytes are empty or give no vertex
/// or no index.
WOMModel loadM2AsWOM(const std::vector<uint8_t>& modelBytes, const std::vector<uint8_t>& skinBytes);

}  // namespace varnu

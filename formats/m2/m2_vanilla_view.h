#pragma once

// The first view of a vanilla M2 file (version 263 or less), kept inside the model file: its
// triangles and render batches. Later files keep their views in .skin files.
//
// View header, 44 bytes at the offset the vanilla header keeps aside: vertex lookup pair (uint16
// entries) at 0, triangle pair (uint16 entries) at 8, a pair not read at 16, submesh pair at 24,
// texture unit pair at 32, a uint32 not read at 40. Records: see m2_view.h.

#include "formats/m2/m2_load_context.h"
#include "formats/m2/m2_model.h"

namespace varnu {

/// Fills `model.indices` and `model.batches` from the first embedded view, when the header
/// names views and the file holds the view header. Needs `model.vertices`.
void readM2VanillaView(const M2LoadContext& context, M2Model& model);

}  // namespace varnu

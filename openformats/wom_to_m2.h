#pragma once

// Turns a client WOMModel back into the game's model record, so that code written for M2Model
// can draw a WOM model too. Not the inverse of toWOMModel: what a WOM model does not carry stays
// zero or empty, and keyframes are not carried over.

#include "formats/m2/m2_model.h"
#include "openformats/wom_model.h"

namespace varnu {

/// The M2Model of `model`: its name, radius, vertices (second texture coordinates 0), indices
/// cut to their low 16 bits, textures named ".blp" where the path ends in ".png" or ".PNG", a
/// texture lookup 0..n-1 (the single entry 0 without textures), one batch and one material per
/// WOM batch (one over the whole mesh when there are none), bones with empty tracks and one
/// sequence per animation. The fresh record when the model has no vertex or no index.
M2Model toM2Model(const WOMModel& model);

}  // namespace varnu

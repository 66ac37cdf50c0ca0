#pragma once

// The attachment points of an M2 model (header pair 0xF0, "nAttachments"): where weapons,
// effects and other models are fixed to a bone.
//
// Record, 40 bytes (later form) / 48 bytes (vanilla form), the same offsets in both: id u32 at 0,
// bone u16 at 4, position float[3] at 8. Bytes 6..7 and 20 onward are not read.

#include <cstdint>

#include "formats/m2/m2_load_context.h"
#include "formats/m2/m2_model.h"

namespace varnu {

/// More attachments than this in a header are clamped, with a warning.
constexpr uint32_t kM2MaxAttachments = 4096;

/// Reads the attachments by the array rule (none when the array does not fit) and logs their count.
void readM2Attachments(const M2LoadContext& context, M2Model& model);

}  // namespace varnu

#pragma once

// What the steps of one M2Loader::load share: the file, its header in the later layout, the
// budget of the lists that multiply, the note of what runs past the file's end, and the
// sequences' flags that the later track reader needs.

#include <cstdint>
#include <vector>

#include "formats/m2/m2_cut_lists.h"
#include "formats/m2/m2_header.h"
#include "formats/m2/m2_list_budget.h"
#include "formats/m2/m2_track.h"

namespace varnu {

struct M2LoadContext {
    const std::vector<uint8_t>& data;
    const M2Header& header;
    M2ListBudget& budget;
    M2CutLists& cut;
    /// The flags of every sequence, in sequence order (empty until the sequences are read).
    std::vector<uint32_t> sequenceFlags;

    bool vanilla() const { return header.vanilla(); }
    uint32_t version() const { return header.version(); }
    /// The array the header pair at `at` names, as read through the array rule by its steps.
    M2ArrayRef pair(uint32_t at) const { return header.pair(at); }
};

/// Reads the track whose header, in the file's layout, lies at `at` into a fresh `track` as
/// `kind`: a later header with the sequences' flags, a vanilla one with `packedVanilla` saying
/// whether its Quaternion keys take 8 bytes. A header that the file does not hold whole leaves
/// the track as it was (a fresh track keeps global sequence -1). A track whose keys run past the
/// end of the file is noted as cut.
void readM2TrackAt(const M2LoadContext& context, uint64_t at, M2AnimationTrack& track, M2TrackKind kind,
                   bool packedVanilla = false);

}  // namespace varnu

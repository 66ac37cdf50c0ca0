/*
 * Reads one animation track from its header in the layout the context's header names, charging the
 * shared budget and noting a track that is cut.
 */
#include "formats/m2/m2_load_context.h"

#include "core/byte_reader.h"
#include "formats/m2/m2_track_headers.h"
#include "formats/m2/m2_track_readers.h"

namespace varnu {

void readM2TrackAt(const M2LoadContext& context, uint64_t at, M2AnimationTrack& track, M2TrackKind kind,
                   bool packedVanilla) {
    const uint64_t size = context.vanilla() ? M2VanillaTrackHeader::kSize : M2LaterTrackHeader::kSize;
    // A header the file cannot hold is skipped without a note; only keys running past the end
    // count as a cut.
    if (!rangeFits(at, size, 1, context.data.size())) return;
    const bool whole = context.vanilla()
                           ? readVanillaTrack(context.data, readVanillaTrackHeader(context.data, at), track, kind,
                                              packedVanilla, context.budget)
                           : readLaterTrack(context.data, readLaterTrackHeader(context.data, at), track, kind,
                                            context.sequenceFlags, context.budget);
    if (!whole) context.cut.note(kM2CutTracks);
}

}  // namespace varnu

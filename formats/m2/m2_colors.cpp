/*
 * Reads the colour and transparency arrays. Each record's alpha track is decoded in full, and its
 * first float key is kept as a static alpha. From each colour record, the first colour key is read
 * and clamped. Every list is sized from the record count before the loop, so index i of each list
 * belongs to record i.
 */
#include "formats/m2/m2_colors.h"

#include <cmath>

#include "formats/m2/m2_reading.h"
#include "formats/m2/m2_track_headers.h"

namespace varnu {

namespace {

constexpr M2Vec3 kWhite{1.0f, 1.0f, 1.0f};

// Offsets within one colour record of the given form.
struct ColorLayout {
    uint64_t size;
    uint64_t colorKeyPair;  // the key pair inside the colour track header
    uint64_t alphaTrack;
};
constexpr ColorLayout kLaterColor{40, 12, 20};
constexpr ColorLayout kVanillaColor{56, 20, 28};

// The first key of the colour track whose key pair lies at `pairAt`, clamped; white when any
// step of the way does not hold.
M2Vec3 firstColor(const M2LoadContext& context, uint64_t pairAt) {
    const M2Fields file(context.data);
    if (!file.holds(pairAt, 8)) return kWhite;
    M2ArrayRef keys = file.pair(pairAt);
    if (!keys.present()) return kWhite;
    if (!context.vanilla()) {
        // The later form's pair names one count/offset pair per sequence; the first names the keys.
        if (!file.holds(keys.offset, 8)) return kWhite;
        keys = file.pair(keys.offset);
        if (!keys.present()) return kWhite;
    }
    if (!file.holds(keys.offset, 12)) return kWhite;
    M2Vec3 color = file.vec3(keys.offset);
    for (float c : color) {
        if (!std::isfinite(c)) return kWhite;
    }
    // Clamps each component into 0..1, e.g. (1.2, -0.1, 0.5) becomes (1, 0, 0.5).
    for (float& c : color) c = c < 0.0f ? 0.0f : (c > 1.0f ? 1.0f : c);
    return color;
}

}  // namespace

// Key sets are searched in sequence order, so an empty first sequence falls through to the next
// one that has values.
float m2FirstFloatKey(const M2AnimationTrack& track) {
    for (const M2TrackKeys& keys : track.keys) {
        if (!keys.floatValues.empty()) return keys.floatValues.front();
    }
    return 1.0f;
}

void readM2Colors(const M2LoadContext& context, M2Model& model) {
    const M2ArrayRef ref = context.pair(M2Header::kColors);
    // Unlike bones or cameras, a count at or over the limit is not clamped; nothing is read.
    if (!ref.present() || ref.count >= kM2MaxAlphaRecords) return;
    const ColorLayout layout = context.vanilla() ? kVanillaColor : kLaterColor;
    model.colorAlphaTracks.assign(ref.count, M2AnimationTrack());
    model.colorAlphas.reserve(ref.count);
    model.colorValues.reserve(ref.count);
    for (uint32_t i = 0; i < ref.count; ++i) {
        // Records past the end of the file still get an entry, taking the white and alpha-1
        // fallbacks.
        const uint64_t at = ref.offset + layout.size * i;
        M2AnimationTrack& alpha = model.colorAlphaTracks[i];
        readM2TrackAt(context, at + layout.alphaTrack, alpha, M2TrackKind::Fraction16);
        model.colorAlphas.push_back(m2FirstFloatKey(alpha));
        model.colorValues.push_back(firstColor(context, at + layout.colorKeyPair));
    }
}

void readM2Transparency(const M2LoadContext& context, M2Model& model) {
    const M2ArrayRef ref = context.pair(M2Header::kTransparency);
    if (!ref.present() || ref.count >= kM2MaxAlphaRecords) return;
    // A transparency record is a single track header, so the stride is that header's size for the
    // form.
    const uint64_t size = context.vanilla() ? M2VanillaTrackHeader::kSize : M2LaterTrackHeader::kSize;
    model.transparencyTracks.assign(ref.count, M2AnimationTrack());
    model.transparencyAlphas.reserve(ref.count);
    for (uint32_t i = 0; i < ref.count; ++i) {
        M2AnimationTrack& track = model.transparencyTracks[i];
        readM2TrackAt(context, ref.offset + size * i, track, M2TrackKind::Fraction16);
        model.transparencyAlphas.push_back(m2FirstFloatKey(track));
    }
}

}  // namespace varnu

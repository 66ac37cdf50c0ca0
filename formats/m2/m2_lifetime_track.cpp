/*
 * Reads a particle lifetime track. Its header names a time list and a key list; the times are
 * scaled to 0..1 by their largest value, and the keys are scaled by kind into vec3Values or
 * floatValues.
 */
#include "formats/m2/m2_lifetime_track.h"

#include <algorithm>

#include "formats/m2/m2_reading.h"
#include "formats/m2/m2_track_headers.h"

namespace varnu {

namespace {

constexpr float kColorScale = 255.0f;
constexpr float kAlphaScale = 32767.0f;
constexpr uint64_t kColorKeySize = 12;
constexpr uint64_t kAlphaKeySize = 2;
constexpr uint64_t kScaleKeySize = 8;

}  // namespace

bool readLifetimeTrack(const std::vector<uint8_t>& buffer, uint64_t offset, M2LifetimeTrack& track,
                       M2LifetimeTrackKind kind) {
    // A header outside the buffer, or a count of 0 or over the limit, returns true: the track is
    // left as it was and is not reported as cut.
    if (!rangeFits(offset, M2LifetimeTrackHeader::kSize, 1, buffer.size())) return true;
    const M2LifetimeTrackHeader header = readLifetimeTrackHeader(buffer, offset);
    const uint32_t keyCount = header.keyCount;
    if (keyCount < 1 || keyCount > kM2MaxLifetimeKeys) return true;
    if (header.timeCount < 1 || header.timeCount > kM2MaxLifetimeKeys) return true;
    const std::vector<uint16_t> times = readArray<uint16_t>(buffer, header.timeOffset, header.timeCount);
    if (times.empty()) return false;  // the counts are within limits, so the times ran past the end

    // Times {0, 50, 100} become {0, 0.5, 1}. When all times are 0 the divisor is 1, so they stay
    // 0.
    const uint16_t largest = std::max<uint16_t>(1, *std::max_element(times.begin(), times.end()));
    track.times.reserve(track.times.size() + times.size());
    for (uint16_t t : times) track.times.push_back(static_cast<float>(t) / static_cast<float>(largest));

    const M2Fields file(buffer);
    const uint64_t at = header.keyOffset;
    switch (kind) {
    case M2LifetimeTrackKind::Color:
        // Colour keys are three floats on a 0..255 scale, so 255 becomes 1.0.
        if (!rangeFits(at, keyCount, kColorKeySize, buffer.size())) return false;
        for (uint64_t k = 0; k < keyCount; ++k) {
            const M2Vec3 c = file.vec3(at + k * kColorKeySize);
            track.vec3Values.push_back({c[0] / kColorScale, c[1] / kColorScale, c[2] / kColorScale});
        }
        break;
    case M2LifetimeTrackKind::Alpha:
        if (!rangeFits(at, keyCount, kAlphaKeySize, buffer.size())) return false;
        // Alpha keys are uint16 values divided by 32767, so 32767 gives 1.0.
        for (uint64_t k = 0; k < keyCount; ++k) track.floatValues.push_back(file.u16(at + k * kAlphaKeySize) / kAlphaScale);
        break;
    case M2LifetimeTrackKind::Scale:
        if (!rangeFits(at, keyCount, kScaleKeySize, buffer.size())) return false;
        // Only the first float of each 8-byte scale key is kept.
        for (uint64_t k = 0; k < keyCount; ++k) track.floatValues.push_back(file.f32(at + k * kScaleKeySize));
        break;
    }
    return true;
}

}  // namespace varnu

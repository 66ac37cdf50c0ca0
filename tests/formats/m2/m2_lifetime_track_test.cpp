/*
 * Checks readLifetimeTrack on hand-built files holding a 16-bit time list, a key list and the
 * 16-byte header naming both. Times are scaled by the largest one. Keys are decoded by kind:
 * colour is divided by 255, alpha is a 16-bit value over 32767, and scale takes the first float of
 * each 8-byte key. Bad counts leave the track empty, keys past the end leave times with no values,
 * and a cut header leaves nothing.
 */
#include "formats/m2/m2_lifetime_track.h"

#include <gtest/gtest.h>

#include "tests/support/byte_writer.h"

using namespace varnu;
using varnu::test::ByteWriter;

namespace {

// A file holding the times, then the keys, then the 16-byte header naming them (at `headerAt`).
std::vector<uint8_t> lifetimeFile(const std::vector<uint16_t>& times, const std::vector<uint8_t>& keys,
                                  uint32_t keyCount, size_t& headerAt) {
    ByteWriter w;
    // Four leading zero bytes keep both lists off offset 0.
    w.zeros(4);
    const auto timeOffset = static_cast<uint32_t>(w.size());
    for (uint16_t t : times) w.u16(t);
    // Pads after an odd number of times so the keys start on a 4-byte boundary.
    w.align(4);
    const auto keyOffset = static_cast<uint32_t>(w.size());
    w.bytes(keys);
    headerAt = w.size();
    // The header order is time count, time offset, key count, key offset. The key count is passed
    // in separately so a test can make it disagree with the keys actually written.
    w.u32(static_cast<uint32_t>(times.size())).u32(timeOffset).u32(keyCount).u32(keyOffset);
    return w.take();
}

M2LifetimeTrack read(const std::vector<uint16_t>& times, const std::vector<uint8_t>& keys, uint32_t keyCount,
                     M2LifetimeTrackKind kind) {
    size_t at = 0;
    const std::vector<uint8_t> file = lifetimeFile(times, keys, keyCount, at);
    M2LifetimeTrack track;
    readLifetimeTrack(file, at, track, kind);
    return track;
}

std::vector<uint8_t> floats(const std::vector<float>& values) {
    ByteWriter w;
    for (float v : values) w.f32(v);
    return w.take();
}

}  // namespace

TEST(M2LifetimeTrack, ScalesTimesByTheLargest) {
    const M2LifetimeTrack track = read({0, 16384, 32767}, floats({0, 0, 0}), 3, M2LifetimeTrackKind::Alpha);
    // Each time is divided by the largest, 32767, so 16384 becomes about 0.5.
    EXPECT_EQ(track.times, (std::vector<float>{0.0f, 16384.0f / 32767.0f, 1.0f}));
    const M2LifetimeTrack zeros = read({0, 0}, floats({0}), 1, M2LifetimeTrackKind::Alpha);
    // With every time 0 there is nothing to divide by, and the times stay 0.
    EXPECT_EQ(zeros.times, (std::vector<float>{0.0f, 0.0f}));
}

TEST(M2LifetimeTrack, DecodesEachKind) {
    const M2LifetimeTrack color = read({0, 1}, floats({255, 51, 0, 510, 0, 25.5f}), 2, M2LifetimeTrackKind::Color);
    ASSERT_EQ(color.vec3Values.size(), 2u);
    // Colour components are divided by 255: 51 gives 0.2, and 510 gives 2 without being clamped to
    // 1.
    EXPECT_FLOAT_EQ(color.vec3Values[0][1], 0.2f);
    EXPECT_FLOAT_EQ(color.vec3Values[1][0], 2.0f);
    EXPECT_TRUE(color.floatValues.empty());

    ByteWriter alphaKeys;
    alphaKeys.u16(32767).u16(65535);
    // Alpha keys are read as 16-bit values over 32767, so 65535 gives about 2.0.
    const M2LifetimeTrack alpha = read({0, 1}, alphaKeys.data(), 2, M2LifetimeTrackKind::Alpha);
    EXPECT_EQ(alpha.floatValues, (std::vector<float>{1.0f, 65535.0f / 32767.0f}));  // not clamped

    const M2LifetimeTrack scale = read({0, 1}, floats({1.5f, 9, 3, 9}), 2, M2LifetimeTrackKind::Scale);
    // Scale keys are 8 bytes each and only the first float is kept: the keys (1.5, 9) and (3, 9)
    // give 1.5 and 3.
    EXPECT_EQ(scale.floatValues, (std::vector<float>{1.5f, 3}));
}

TEST(M2LifetimeTrack, RefusesBadCountsAndKeepsTimesWithoutValues) {
    // A key count of 0, or 1025 keys or times, leaves the whole track empty, the times included.
    EXPECT_TRUE(read({0, 1}, floats({1}), 0, M2LifetimeTrackKind::Alpha).times.empty());
    EXPECT_TRUE(read({0, 1}, floats({1}), 1025, M2LifetimeTrackKind::Alpha).times.empty());
    EXPECT_TRUE(read(std::vector<uint16_t>(1025, 1), floats({1}), 1, M2LifetimeTrackKind::Alpha).times.empty());
    // Keys past the end: the times stay, no values.
    const M2LifetimeTrack track = read({0, 1}, floats({1, 2}), 4, M2LifetimeTrackKind::Scale);  // 32 bytes, 24 left
    EXPECT_EQ(track.times.size(), 2u);
    EXPECT_TRUE(track.floatValues.empty());

    size_t at = 0;
    const std::vector<uint8_t> file = lifetimeFile({0, 1}, floats({1}), 1, at);
    M2LifetimeTrack cut;
    // Dropping the last byte cuts the 16-byte header itself, so not even the times are read.
    readLifetimeTrack(std::vector<uint8_t>(file.begin(), file.end() - 1), at, cut, M2LifetimeTrackKind::Alpha);
    EXPECT_TRUE(cut.times.empty());
}

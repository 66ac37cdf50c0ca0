/*
 * Checks how M2Loader reads particle emitter records, which M2Builder and m2ParticleRecord write
 * in the vanilla form (version 256) or the later form (version 264). Each test writes emitter
 * records into a built file, loads it, and compares the M2ParticleEmitter fields, tracks and debug
 * log with what it expects. In the vanilla form, colour, alpha and scale come from fixed arrays
 * and a midpoint, and the loader turns them into three-key lifetime tracks. In the later form they
 * are read as lifetime tracks, with times and values scaled into 0..1. Out-of-range values are
 * replaced by defaults, and an emitter array over the cap or past the end of the file is dropped
 * whole.
 */
#include "formats/m2/m2_particles.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "formats/m2/m2_header.h"
#include "formats/m2/m2_loader.h"
#include "tests/support/capture.h"
#include "tests/support/m2_builder.h"
#include "tests/support/m2_effect_builder.h"

using namespace varnu;
using namespace varnu::test;

namespace {

// Gives every plain field its own distinct value so that each one can be checked. textureRows is 0
// so that the loader's replacement of a zero row count by 1 is exercised.
M2ParticleFixture plainEmitter() {
    M2ParticleFixture e;
    e.id = -3;
    e.flags = 0x1234;
    e.position = {1, 2, 3};
    e.bone = 9;
    e.texture = 2;
    e.blendingType = 4;
    e.emitterType = 1;
    e.textureTileRotation = -2;
    e.textureRows = 0;
    e.textureCols = 4;
    return e;
}

// The vanilla emitter built from `emitter` alone.
M2ParticleEmitter loadVanilla(const M2ParticleFixture& emitter) {
    // Version 256, with the vanilla flag set on the record, writes the older layout. The EXPECT_EQ
    // reports a missing emitter, and the default-constructed fallback keeps the return from
    // indexing an empty vector.
    M2Builder b(256);
    b.records(M2Header::kParticleEmitters, {m2ParticleRecord(emitter, true)});
    const M2Model m = M2Loader::load(b.bytes());
    EXPECT_EQ(m.particleEmitters.size(), 1u);
    return m.particleEmitters.empty() ? M2ParticleEmitter() : m.particleEmitters[0];
}

}  // namespace

TEST(M2Particles, ReadsPlainFieldsAndFloatTracksInEitherForm) {
    // b.vanilla() picks the record layout that matches the builder's version, so one set of
    // expectations covers both forms.
    for (uint32_t version : {256u, 264u}) {
        SCOPED_TRACE(version);
        M2Builder b(version);
        M2ParticleFixture emitter = plainEmitter();
        // Each of the ten float tracks gets a single key at time 0 with value k + 0.5, so each
        // value shows which slot it landed in: 0.5 for emissionSpeed, up to 9.5 for zSource.
        for (size_t k = 0; k < 10; ++k) emitter.floatTracks[k] = b.track({0}, m2FloatKeys({float(k) + 0.5f}), 1);
        b.records(M2Header::kParticleEmitters, {m2ParticleRecord(emitter, b.vanilla())});
        LogCapture log;
        const M2Model m = M2Loader::load(b.bytes());
        ASSERT_EQ(m.particleEmitters.size(), 1u);
        const M2ParticleEmitter& e = m.particleEmitters[0];
        EXPECT_EQ(e.id, -3);
        EXPECT_EQ(e.flags, 0x1234u);
        EXPECT_EQ(e.position, (M2Vec3{1, 2, 3}));
        EXPECT_EQ(e.bone, 9);
        EXPECT_EQ(e.texture, 2);
        EXPECT_EQ(e.blendingType, 4);
        EXPECT_EQ(e.emitterType, 1);
        EXPECT_EQ(e.textureTileRotation, -2);
        EXPECT_EQ(e.textureRows, 1);  // 0 becomes 1
        EXPECT_EQ(e.textureCols, 4);
        EXPECT_TRUE(e.enabled);
        // Listed in the order in which floatTracks fills them, so two swapped tracks would fail
        // the value check below.
        const M2AnimationTrack* tracks[] = {&e.emissionSpeed, &e.speedVariation, &e.verticalRange, &e.horizontalRange,
                                            &e.gravity, &e.lifespan, &e.emissionRate, &e.emissionAreaLength,
                                            &e.emissionAreaWidth, &e.zSource};
        for (size_t k = 0; k < 10; ++k) {
            SCOPED_TRACE(k);
            ASSERT_EQ(tracks[k]->keys.size(), 1u);
            EXPECT_EQ(tracks[k]->keys[0].floatValues, (std::vector<float>{float(k) + 0.5f}));
        }
        // The count line is written only when the emitter array is accepted, as the cap test
        // further down shows.
        EXPECT_TRUE(log.has("DEBUG", "  Particle emitters: 1"));
    }
}

// In the later form, times are 16-bit values divided by 32767, so 16384 gives about 0.50002.
// Colour components are divided by 255, so 127.5 gives 0.5, and int16 alphas are divided by 32767.
TEST(M2Particles, ReadsLaterLifetimeTracks) {
    M2Builder b(264);
    M2ParticleFixture emitter;
    emitter.color = b.lifetimeTrack({0, 16384, 32767}, m2Vec3Keys({{255, 0, 127.5f}, {0, 255, 0}}), 2);
    // The two equal times of 0 are kept as they are, not spread apart.
    emitter.alpha = b.lifetimeTrack({0, 0}, m2Int16Keys({32767, 16384}), 2);
    // The track declares one key but is given two values and time 10. The test expects only 2.5 to
    // be read, and the single time to load as 1.0 rather than 10 / 32767.
    emitter.scale = b.lifetimeTrack({10}, m2FloatKeys({2.5f, 99.0f}), 1);
    b.records(M2Header::kParticleEmitters, {m2ParticleRecord(emitter, false)});
    const M2Model m = M2Loader::load(b.bytes());
    ASSERT_EQ(m.particleEmitters.size(), 1u);
    const M2ParticleEmitter& e = m.particleEmitters[0];
    EXPECT_EQ(e.color.times, (std::vector<float>{0.0f, 16384.0f / 32767.0f, 1.0f}));
    ASSERT_EQ(e.color.vec3Values.size(), 2u);
    EXPECT_EQ(e.color.vec3Values[0], (M2Vec3{1.0f, 0.0f, 0.5f}));
    EXPECT_TRUE(e.color.floatValues.empty());
    EXPECT_EQ(e.alpha.times, (std::vector<float>{0.0f, 0.0f}));
    EXPECT_EQ(e.alpha.floatValues, (std::vector<float>{1.0f, 16384.0f / 32767.0f}));
    EXPECT_EQ(e.scale.times, (std::vector<float>{1.0f}));
    EXPECT_EQ(e.scale.floatValues, (std::vector<float>{2.5f}));
}

// All three vanilla tracks get the times {0, m, 1}. A midpoint above 1, below 0 or NaN is replaced
// by 0.5, while 0 and 1 themselves are kept. For example, 1.5 and -0.1 both give {0, 0.5, 1}.
TEST(M2Particles, BuildsVanillaLifetimeTimesFromTheMidpoint) {
    const struct {
        float midpoint;
        float expected;
    } cases[] = {{1.5f, 0.5f}, {0.25f, 0.25f}, {-0.1f, 0.5f}, {1.0f, 1.0f}, {0.0f, 0.0f},
                 {std::numeric_limits<float>::quiet_NaN(), 0.5f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.midpoint);
        M2ParticleFixture emitter;
        emitter.midpoint = c.midpoint;
        const M2ParticleEmitter e = loadVanilla(emitter);
        const std::vector<float> times{0.0f, c.expected, 1.0f};
        EXPECT_EQ(e.color.times, times);
        EXPECT_EQ(e.alpha.times, times);
        EXPECT_EQ(e.scale.times, times);
    }
}

TEST(M2Particles, BuildsVanillaColoursAndAlphasFromColourWords) {
    M2ParticleFixture emitter;
    // Per the expectations, byte 2 is red, byte 1 is green, byte 0 is blue and the top byte is
    // alpha, each divided by 255. So 0x80FF4000 gives colour (1, 64/255, 0) with alpha 128/255.
    emitter.colorWords = {0x80FF4000u, 0x00000000u, 0xFF0000FFu};  // bytes from the lowest: 0, 64, 255, 128
    M2ParticleEmitter e = loadVanilla(emitter);
    ASSERT_EQ(e.color.vec3Values.size(), 3u);
    EXPECT_FLOAT_EQ(e.color.vec3Values[0][0], 1.0f);
    EXPECT_FLOAT_EQ(e.color.vec3Values[0][1], 64.0f / 255.0f);
    EXPECT_FLOAT_EQ(e.color.vec3Values[0][2], 0.0f);
    EXPECT_EQ(e.color.vec3Values[2], (M2Vec3{0.0f, 0.0f, 1.0f}));
    ASSERT_EQ(e.alpha.floatValues.size(), 3u);
    EXPECT_FLOAT_EQ(e.alpha.floatValues[0], 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(e.alpha.floatValues[1], 0.0f);
    EXPECT_FLOAT_EQ(e.alpha.floatValues[2], 1.0f);

    // Alphas that would never show (all 2/255 or less) become a fade from full to nothing.
    emitter.colorWords = {0x02FFFFFFu, 0x01000000u, 0x00123456u};
    e = loadVanilla(emitter);
    EXPECT_EQ(e.alpha.floatValues, (std::vector<float>{1.0f, 1.0f, 0.0f}));
    // Only the alphas are replaced. Colour still comes from the words: 0x12 is byte 2, the red
    // byte, of 0x00123456.
    EXPECT_FLOAT_EQ(e.color.vec3Values[2][0], 0x12 / 255.0f);
}

// A vanilla scale is kept only when it lies within 0.001..100, both ends included. NaN, negatives,
// zero and values just past either end, such as 0.0005 or 100.5, become 1.0.
TEST(M2Particles, ReplacesVanillaScalesOutOfRange) {
    M2ParticleFixture emitter;
    emitter.scales = {0.0005f, 150.0f, 100.5f};
    EXPECT_EQ(loadVanilla(emitter).scale.floatValues, (std::vector<float>{1.0f, 1.0f, 1.0f}));
    emitter.scales = {100.0f, 0.001f, 3.0f};
    EXPECT_EQ(loadVanilla(emitter).scale.floatValues, (std::vector<float>{100.0f, 0.001f, 3.0f}));
    emitter.scales = {std::numeric_limits<float>::quiet_NaN(), -2.0f, 0.0f};
    EXPECT_EQ(loadVanilla(emitter).scale.floatValues, (std::vector<float>{1.0f, 1.0f, 1.0f}));
}

// The emitter array is taken whole or not at all. 255 records load, 256 are over the cap, and
// cutting a single byte drops all 255. Every refused case also leaves out the count line.
TEST(M2Particles, SkipsArraysOverTheCapOrPastTheEndWithoutALine) {
    const struct {
        const char* name;
        uint32_t count;
        size_t cut;  // bytes taken off the end of the file, which ends with the emitters
        size_t expected;
    } cases[] = {
        {"255 emitters", 255, 0, 255},
        {"255 emitters, one byte short", 255, 1, 0},
        {"256 emitters", 256, 0, 0},
    };
    for (uint32_t version : {256u, 264u}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " v" + std::to_string(version));
            M2Builder b(version);
            b.records(M2Header::kParticleEmitters,
                      std::vector<std::vector<uint8_t>>(c.count, m2ParticleRecord({}, b.vanilla())));
            std::vector<uint8_t> file = b.bytes();
            file.resize(file.size() - c.cut);
            LogCapture log;
            const M2Model m = M2Loader::load(file);
            EXPECT_EQ(m.particleEmitters.size(), c.expected);
            // contains matches a substring, so a refused array must log no count line at all, not
            // even "Particle emitters: 0".
            EXPECT_EQ(log.contains("  Particle emitters: "), c.expected != 0);
        }
    }
}

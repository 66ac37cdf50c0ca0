// The effect arrays as steps of M2Loader::load: their order, their bounds on damaged files, and
// a real model.

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "formats/m2/m2_header.h"
#include "formats/m2/m2_loader.h"
#include "tests/support/capture.h"
#include "tests/support/m2_builder.h"
#include "tests/support/m2_effect_builder.h"
#include "tests/support/realdata.h"

using namespace varnu;
using namespace varnu::test;

namespace {

// A model with one record in every effect array, each with a keyed track where it has one.
std::vector<uint8_t> effectsModel(uint32_t version) {
    // Three vertices, one material and one record in each effect array; ribbons are built only in
    // the later form.
    M2Builder b(version);
    b.vertices(3);
    b.array(M2Header::kMaterials, 1, {0, 0, 1, 0});
    // vanilla decides both the record layout and which fields are built.
    const bool vanilla = b.vanilla();
    M2ColorFixture color{b.track({0}, m2Vec3Keys({{0.5f, 0.5f, 0.5f}}), 1), b.track({0}, m2Int16Keys({100}), 1)};
    b.records(M2Header::kColors, {m2ColorRecord(color, vanilla)});
    M2TextureTransformFixture transform;
    transform.translation = b.track({0, 10}, m2Vec3Keys({{0, 0, 0}, {1, 0, 0}}), 2);
    b.records(M2Header::kTextureTransforms, {m2TextureTransformRecord(transform, vanilla)});
    b.records(M2Header::kTransparency, {b.track({0}, m2Int16Keys({200}), 1)});
    b.records(M2Header::kAttachments, {m2AttachmentRecord({1, 2, {3, 4, 5}}, vanilla)});
    b.records(M2Header::kCameras, {m2CameraRecord({0, 1.0f, 100.0f, 0.5f, {1, 1, 1}, {0, 0, 0}}, vanilla)});
    M2ParticleFixture particle;
    particle.floatTracks[0] = b.track({0}, m2FloatKeys({4.0f}), 1);
    // The lifetime alpha track is built only in the later form.
    if (!vanilla) particle.alpha = b.lifetimeTrack({0, 100}, m2Int16Keys({32767, 0}), 2);
    b.records(M2Header::kParticleEmitters, {m2ParticleRecord(particle, vanilla)});
    if (!vanilla) {
        M2RibbonFixture ribbon;
        ribbon.heightAbove = b.track({0}, m2FloatKeys({0.25f}), 1);
        b.records(M2Header::kRibbonEmitters, {m2RibbonRecord(ribbon)});
    }
    // Three collision vertices of 12 zero bytes each, 36 bytes in all.
    b.array(M2Header::kCollisionVertices, 3, std::vector<uint8_t>(36, 0));
    return b.bytes();
}

}  // namespace

TEST(M2Effects, LogInTheOrderOfTheLoadersSteps) {
    LogCapture log;
    const M2Model m = M2Loader::load(effectsModel(264));
    std::vector<std::string> debug;
    for (const LogLine& line : log.lines()) {
        // rfind from position 0 tests for the prefix, so only the final summary line is left out.
        if (line.level == "DEBUG" && line.message.rfind("M2 model loaded: ", 0) != 0) debug.push_back(line.message);
    }
    // Colours and transparency add no DEBUG count line, so they are checked through the model
    // instead.
    const std::vector<std::string> expected = {
        "Loading M2 model (version 264)", "  Vertices: 3",    "  Materials: 1",        "  Texture transforms: 1",
        "  Attachments: 1",               "  Cameras: 1",     "  Particle emitters: 1", "  Ribbon emitters: 1",
        "  Collision mesh: 3 verts, 0 tris, 0 normals",
    };
    EXPECT_EQ(debug, expected);
    EXPECT_EQ(m.colorValues.size(), 1u);
    EXPECT_EQ(m.transparencyAlphas.size(), 1u);
    ASSERT_EQ(m.particleEmitters.size(), 1u);
    // The int16 alpha keys are divided by 32767: 32767 gives 1.0 and 0 gives 0.0.
    EXPECT_EQ(m.particleEmitters[0].alpha.floatValues, (std::vector<float>{1.0f, 0.0f}));
}

TEST(M2Effects, EveryPrefixLoadsWithinItsBounds) {
    for (uint32_t version : {256u, 263u, 264u}) {
        SCOPED_TRACE(version);
        const std::vector<uint8_t> full = effectsModel(version);
        const M2Model whole = M2Loader::load(full);
        ASSERT_EQ(whole.attachments.size(), 1u);
        // Ribbons are built only above version 263.
        ASSERT_EQ(whole.ribbonEmitters.size(), version > 263 ? 1u : 0u);
        // Every proper prefix is loaded, from the empty file up to one byte short of the whole.
        for (size_t size = 0; size < full.size(); ++size) {
            const std::vector<uint8_t> prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
            LogCapture log;
            const M2Model m = M2Loader::load(prefix);
            // Colours and transparency keep one entry per record whatever is missing; the rest
            // never hold more than the whole file gives.
            ASSERT_EQ(m.colorAlphas.size(), m.colorValues.size()) << size;
            ASSERT_EQ(m.colorAlphas.size(), m.colorAlphaTracks.size()) << size;
            ASSERT_EQ(m.transparencyAlphas.size(), m.transparencyTracks.size()) << size;
            ASSERT_LE(m.colorAlphas.size(), 1u) << size;
            ASSERT_LE(m.textureTransforms.size(), 1u) << size;
            ASSERT_LE(m.attachments.size(), 1u) << size;
            ASSERT_LE(m.cameras.size(), 1u) << size;
            ASSERT_LE(m.particleEmitters.size(), 1u) << size;
            ASSERT_LE(m.ribbonEmitters.size(), whole.ribbonEmitters.size()) << size;
            // Colour alphas stay within 0..1 however much of the file is cut off.
            for (float alpha : m.colorAlphas) ASSERT_TRUE(alpha >= 0.0f && alpha <= 1.0f) << size;
        }
    }
}

TEST(M2Effects, ReadsTheRealRabbitsEffects) {
    // The expected values below are those of that data file.
    VARNU_REQUIRE_REALDATA(path, "m2/blizzardry_Rabbit.m2");
    LogCapture log;
    const M2Model m = M2Loader::load(readFileBytes(path));
    // This model has no colour records but one transparency track with a single key set.
    EXPECT_TRUE(m.colorValues.empty());
    EXPECT_EQ(m.transparencyAlphas, (std::vector<float>{1.0f}));
    ASSERT_EQ(m.transparencyTracks.size(), 1u);
    EXPECT_EQ(m.transparencyTracks[0].keys.size(), 1u);
    ASSERT_EQ(m.attachments.size(), 9u);
    EXPECT_EQ(m.attachments[0].id, 15u);
    EXPECT_EQ(m.attachments[0].bone, 33);
    EXPECT_EQ(m.attachments[8].id, 34u);
    ASSERT_EQ(m.cameras.size(), 2u);
    EXPECT_EQ(m.cameras[1].type, 1u);
    EXPECT_FLOAT_EQ(m.cameras[1].position[0], 3.0555556f);
    EXPECT_FLOAT_EQ(m.cameras[0].farClip, 27.777779f);
    EXPECT_TRUE(m.textureTransforms.empty());
    EXPECT_TRUE(m.particleEmitters.empty());
    EXPECT_TRUE(m.ribbonEmitters.empty());
    EXPECT_TRUE(log.has("DEBUG", "  Attachments: 9"));
    EXPECT_TRUE(log.has("DEBUG", "  Cameras: 2"));
}

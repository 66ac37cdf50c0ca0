/*
 * Checks how the M2 loader reads the texture-transform records named in the header. Each record's
 * translation, rotation and scale tracks are built with M2Builder in the key form the file version
 * calls for, loaded through M2Loader::load and compared field by field. A second test raises the
 * header count above the loader's cap and trims the file so the last record is incomplete. It
 * checks both the clamp warning and that reading stops at the first record the file does not fully
 * hold. LogCapture gathers each load's log lines so the DEBUG count and the WARN clamp line can be
 * matched.
 */
#include "formats/m2/m2_texture_transforms.h"

#include <gtest/gtest.h>

#include "formats/m2/m2_header.h"
#include "formats/m2/m2_loader.h"
#include "tests/support/capture.h"
#include "tests/support/m2_builder.h"
#include "tests/support/m2_effect_builder.h"

using namespace varnu;
using namespace varnu::test;

TEST(M2TextureTransforms, ReadsThreeTracksInEveryForm) {
    // Each record is built with b.vanilla(), so the record layout follows the version as well as
    // the rotation key form.
    for (uint32_t version : {256u, 260u, 264u}) {
        SCOPED_TRACE(version);
        M2Builder b(version);
        // Vanilla rotations are four floats below version 260 and packed from 260 on.
        const bool packed = version >= 260;
        const std::vector<uint8_t> rotationKeys =
            packed ? m2PackedQuatKeys({{32767, 32767, 32767, -1}}) : m2QuatKeys({{0, 0, 0, 2}});
        M2TextureTransformFixture transform;
        // Two timestamps and two keys in one track form a single sequence, so the second value {4,
        // 5, 6} is found at keys[0].vec3Values[1].
        transform.translation = b.track({0, 100}, m2Vec3Keys({{1, 2, 3}, {4, 5, 6}}), 2);
        transform.rotation = b.track({0}, rotationKeys, 1);
        transform.scale = b.track({0}, m2Vec3Keys({{2, 2, 2}}), 1);
        b.records(M2Header::kTextureTransforms, {m2TextureTransformRecord(transform, b.vanilla()),
                                                 m2TextureTransformRecord({}, b.vanilla())});
        LogCapture log;
        const M2Model m = M2Loader::load(b.bytes());
        ASSERT_EQ(m.textureTransforms.size(), 2u);
        const M2TextureTransform& t = m.textureTransforms[0];
        ASSERT_EQ(t.translation.keys.size(), 1u);
        EXPECT_EQ(t.translation.keys[0].timestamps, (std::vector<uint32_t>{0, 100}));
        EXPECT_EQ(t.translation.keys[0].vec3Values[1], (M2Vec3{4, 5, 6}));
        ASSERT_EQ(t.rotation.keys.size(), 1u);
        ASSERT_EQ(t.rotation.keys[0].quatValues.size(), 1u);
        EXPECT_EQ(t.rotation.keys[0].quatValues[0], (M2Quat{0, 0, 0, 1}));
        ASSERT_EQ(t.scale.keys.size(), 1u);
        EXPECT_EQ(t.scale.keys[0].vec3Values[0], (M2Vec3{2, 2, 2}));
        EXPECT_TRUE(m.textureTransforms[1].translation.keys.empty());
        EXPECT_TRUE(log.has("DEBUG", "  Texture transforms: 2"));
    }
}

TEST(M2TextureTransforms, CapsTheCountAndStopsAtTheFirstRecordNotHeld) {
    M2Builder b(264);
    std::vector<std::vector<uint8_t>> records(3, m2TextureTransformRecord({}, false));
    b.records(M2Header::kTextureTransforms, records);  // the file ends after the third record
    // The count is overwritten after the records are placed, so the header claims 20000 while only
    // three exist; the clamp to 16384 still leaves the file as the real limit.
    b.headerU32(M2Header::kTextureTransforms, 20000);
    std::vector<uint8_t> file = b.bytes();
    for (size_t cut : {0u, 1u}) {
        SCOPED_TRACE(cut);
        // Cutting one byte leaves the third record incomplete, so two are read; with no cut all
        // three are read.
        const std::vector<uint8_t> bytes(file.begin(), file.end() - static_cast<std::ptrdiff_t>(cut));
        LogCapture log;
        const M2Model m = M2Loader::load(bytes);
        EXPECT_EQ(m.textureTransforms.size(), 3u - cut);
        EXPECT_TRUE(log.has("WARN", "M2: header field nUVAnimation=20000 exceeds sanity cap 16384, clamping"));
        EXPECT_TRUE(log.has("DEBUG", "  Texture transforms: " + std::to_string(3 - cut)));
    }
}

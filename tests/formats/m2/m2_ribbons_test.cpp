/*
 * Checks how M2Loader reads ribbon emitter records, which m2RibbonRecord writes into a version 264
 * file. The tests compare each loaded M2RibbonEmitter with its fixture. Texture and material
 * indices are fetched through offsets into the file, and colour, alpha and height tracks are
 * converted to floats. Out-of-range edge rates and lifetimes fall back to 15 and 0.5, and ribbons
 * with bone 0xFFFFFFFF are dropped. The whole array is skipped for version 263, for 64 or more
 * records, or when the file is cut short.
 */
#include "formats/m2/m2_ribbons.h"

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

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Each fixture becomes one record. The result holds only the ribbons the loader kept, so it can be
// shorter than the input.
std::vector<M2RibbonEmitter> loadRibbons(const std::vector<M2RibbonFixture>& ribbons) {
    M2Builder b(264);
    std::vector<std::vector<uint8_t>> records;
    for (const M2RibbonFixture& r : ribbons) records.push_back(m2RibbonRecord(r));
    b.records(M2Header::kRibbonEmitters, records);
    return M2Loader::load(b.bytes()).ribbonEmitters;
}

}  // namespace

TEST(M2Ribbons, ReadsFieldsAndTracks) {
    M2Builder b(264);
    M2RibbonFixture r;
    r.id = -4;
    r.bone = 17;
    r.position = {1, -2, 3};
    r.textureCount = 2;
    // placeU16s stores 7 and 8 in the file and returns their offset. Only the first entry, 7,
    // becomes textureIndex, even though the count is 2.
    r.textureOffset = b.placeU16s({7, 8});
    r.materialCount = 1;
    r.materialOffset = 0;  // taken as it stands: the first two bytes of the file, "MD"
    r.color = b.track({0}, m2Vec3Keys({{1, 0.5f, 0}}), 1);
    // The int16 alpha 32767 loads as 1.0.
    r.alpha = b.track({0}, m2Int16Keys({32767}), 1);
    r.heightAbove = b.track({0}, m2FloatKeys({0.75f}), 1);
    r.heightBelow = b.track({0}, m2FloatKeys({-0.75f}), 1);
    // The test expects the raw visibility values 0 and 5 to load as 0.0 and 1.0.
    r.visibility = b.track({0, 1}, {0, 5}, 2);
    r.gravity = -9.5f;
    r.textureRows = 0;
    r.textureCols = 3;
    b.records(M2Header::kRibbonEmitters, {m2RibbonRecord(r)});
    LogCapture log;
    const M2Model m = M2Loader::load(b.bytes());
    ASSERT_EQ(m.ribbonEmitters.size(), 1u);
    const M2RibbonEmitter& e = m.ribbonEmitters[0];
    EXPECT_EQ(e.id, -4);
    EXPECT_EQ(e.bone, 17u);
    EXPECT_EQ(e.position, (M2Vec3{1, -2, 3}));
    EXPECT_EQ(e.textureIndex, 7);
    // The two bytes at offset 0 combine little-endian into the signed material index.
    EXPECT_EQ(e.materialIndex, static_cast<int16_t>('M' | ('D' << 8)));
    ASSERT_EQ(e.color.keys.size(), 1u);
    EXPECT_EQ(e.color.keys[0].vec3Values, (std::vector<M2Vec3>{{1, 0.5f, 0}}));
    EXPECT_EQ(e.alpha.keys[0].floatValues, (std::vector<float>{1.0f}));
    EXPECT_EQ(e.heightAbove.keys[0].floatValues, (std::vector<float>{0.75f}));
    EXPECT_EQ(e.heightBelow.keys[0].floatValues, (std::vector<float>{-0.75f}));
    EXPECT_EQ(e.visibility.keys[0].floatValues, (std::vector<float>{0.0f, 1.0f}));
    // The fixture leaves the edge rate and lifetime unset, and the loader reports 15 and 0.5.
    // These are the same values that the next test expects as replacements.
    EXPECT_EQ(e.edgesPerSecond, 15.0f);
    EXPECT_EQ(e.edgeLifetime, 0.5f);
    EXPECT_EQ(e.gravity, -9.5f);
    // A row count of 0 is read as 1, as it is for particles.
    EXPECT_EQ(e.textureRows, 1);
    EXPECT_EQ(e.textureCols, 3);
    EXPECT_TRUE(log.has("DEBUG", "  Ribbon emitters: 1"));
}

// An edge rate is kept within 1..200 and a lifetime within 0.05..10, both ends included. The cases
// outside these ranges, and NaN, come back as 15 and 0.5. For example, 200.5 and 10.5 give 15 and
// 0.5.
TEST(M2Ribbons, ReplacesEdgeRatesAndLifetimesOutOfRange) {
    const struct {
        float edgesPerSecond;
        float edgeLifetime;
        float expectedEdges;
        float expectedLifetime;
    } cases[] = {
        {0.5f, 0.04f, 15.0f, 0.5f},  {200.0f, 10.0f, 200.0f, 10.0f}, {1.0f, 0.05f, 1.0f, 0.05f},
        {200.5f, 10.5f, 15.0f, 0.5f}, {kNaN, kNaN, 15.0f, 0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.edgesPerSecond << " " << c.edgeLifetime);
        M2RibbonFixture r;
        r.edgesPerSecond = c.edgesPerSecond;
        r.edgeLifetime = c.edgeLifetime;
        const std::vector<M2RibbonEmitter> ribbons = loadRibbons({r});
        ASSERT_EQ(ribbons.size(), 1u);
        EXPECT_EQ(ribbons[0].edgesPerSecond, c.expectedEdges);
        EXPECT_EQ(ribbons[0].edgeLifetime, c.expectedLifetime);
    }
}

// Bone 0xFFFFFFFF marks a ribbon that is dropped, while 0xFFFFFFFE is kept. Dropped records at
// both ends leave one ribbon, and the count line reports only that one.
TEST(M2Ribbons, DropsRibbonsWithoutABone) {
    M2RibbonFixture kept, dropped;
    kept.id = 1;
    kept.bone = 0xFFFFFFFEu;
    dropped.id = 2;
    dropped.bone = 0xFFFFFFFFu;
    LogCapture log;
    const std::vector<M2RibbonEmitter> ribbons = loadRibbons({dropped, kept, dropped});
    ASSERT_EQ(ribbons.size(), 1u);
    EXPECT_EQ(ribbons[0].id, 1);
    EXPECT_TRUE(log.has("DEBUG", "  Ribbon emitters: 1"));
}

// 63 records load and 64 are refused. A file one byte short, or a version 263 file, loses every
// ribbon. Whenever nothing loads, no ribbon line is logged.
TEST(M2Ribbons, SkipsVanillaFilesLargeCountsAndShortArrays) {
    const struct {
        const char* name;
        uint32_t version;
        uint32_t count;
        size_t cut;
        size_t expected;
    } cases[] = {
        {"63 ribbons", 264, 63, 0, 63},
        {"64 ribbons", 264, 64, 0, 0},
        {"one byte short", 264, 2, 1, 0},
        {"vanilla", 263, 2, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        M2Builder b(c.version);
        b.records(M2Header::kRibbonEmitters, std::vector<std::vector<uint8_t>>(c.count, m2RibbonRecord({})));
        std::vector<uint8_t> file = b.bytes();
        file.resize(file.size() - c.cut);
        LogCapture log;
        const M2Model m = M2Loader::load(file);
        EXPECT_EQ(m.ribbonEmitters.size(), c.expected);
        EXPECT_EQ(log.contains("Ribbon emitters"), c.expected != 0);
    }
}

/*
 * Checks how M2Loader::load reads the embedded skin view of version 256 and 260 files into the
 * model's indices and batches. M2Builder writes vertices, a vertex lookup, triangle entries,
 * submeshes and texture units. Triangle entries resolve through the lookup, and each texture unit
 * becomes a batch whose submesh index picks its vertex and index ranges. The other tests check
 * that a zero view count, a cut view header or a later version gives no indices.
 */
#include "formats/m2/m2_vanilla_view.h"

#include <gtest/gtest.h>

#include "formats/m2/m2_loader.h"
#include "tests/support/capture.h"
#include "tests/support/m2_builder.h"

using namespace varnu;
using varnu::test::LogCapture;
using varnu::test::M2Builder;
using varnu::test::M2SubmeshFixture;
using varnu::test::M2TextureUnitFixture;

namespace {

// Each field gets a distinct value so it can be matched to its batch field; only the submesh index
// varies between units.
M2TextureUnitFixture unit(uint16_t submeshIndex) {
    M2TextureUnitFixture u;
    u.flags = 0x10;
    u.priorityPlane = 3;
    u.shaderId = 0x8001;
    u.submeshIndex = submeshIndex;
    u.colorIndex = 1;
    u.materialIndex = 2;
    u.materialLayer = 3;
    u.textureCount = 4;
    u.textureComboIndex = 5;
    u.textureCoordIndex = 6;
    u.transparencyIndex = 7;
    u.textureTransformIndex = 8;
    return u;
}

}  // namespace

TEST(M2VanillaView, ResolvesTrianglesAndBuildsBatches) {
    for (uint32_t version : {256u, 260u}) {
        SCOPED_TRACE(version);
        M2Builder b(version);
        b.vertices(4);
        // Lookup entries 9 and the triangle entries 5 and 6 fall outside.
        b.vanillaView({3, 2, 9, 1}, {0, 1, 2, 3, 5, 6}, {{1, 2, 0, 4, 0, 3}, {7, 0, 1, 3, 3, 3}}, {unit(1), unit(2)});
        LogCapture log;
        const M2Model m = M2Loader::load(b.bytes());
        EXPECT_EQ(m.indices, (std::vector<uint16_t>{3, 2, 0, 1, 0, 0}));
        ASSERT_EQ(m.batches.size(), 2u);
        const M2Batch& first = m.batches[0];
        EXPECT_EQ(first.flags, 0x10);
        EXPECT_EQ(first.priorityPlane, 3);
        EXPECT_EQ(first.shaderId, 0x8001);
        EXPECT_EQ(first.submeshIndex, 1);
        EXPECT_EQ(first.colorIndex, 1);
        EXPECT_EQ(first.materialIndex, 2);
        EXPECT_EQ(first.materialLayer, 3);
        EXPECT_EQ(first.textureCount, 4);
        EXPECT_EQ(first.textureComboIndex, 5);
        EXPECT_EQ(first.textureCoordIndex, 6);
        EXPECT_EQ(first.transparencyIndex, 7);
        EXPECT_EQ(first.textureTransformIndex, 8);
        // unit(1) picks the second submesh {7, 0, 1, 3, 3, 3}, whose id, vertex start and count,
        // and index start and count fill the batch.
        EXPECT_EQ(first.submeshId, 7);
        EXPECT_EQ(first.vertexStart, 1u);
        EXPECT_EQ(first.vertexCount, 3u);
        EXPECT_EQ(first.indexStart, 3u);
        EXPECT_EQ(first.indexCount, 3u);
        // Submesh 2 does not exist: the batch covers the whole model.
        const M2Batch& whole = m.batches[1];
        EXPECT_EQ(whole.indexStart, 0u);
        EXPECT_EQ(whole.indexCount, 6u);
        EXPECT_EQ(whole.vertexStart, 0u);
        EXPECT_EQ(whole.vertexCount, 4u);
        EXPECT_EQ(whole.submeshId, 0);
        EXPECT_TRUE(log.has("DEBUG", "Vanilla M2: embedded skin loaded - 6 indices, 2 batches"));
        // The view header is the last 44 bytes placed, so its offset is the file size minus 44.
        EXPECT_TRUE(log.has("DEBUG", "Vanilla M2 (version " + std::to_string(version) +
                                         "): nVerts=4 nViews=1 ofsViews=" + std::to_string(b.bytes().size() - 44) +
                                         " nTex=0"));
    }
}

TEST(M2VanillaView, NeedsAViewCountAndAWholeViewHeader) {
    M2Builder b(256);
    b.vertices(3);
    b.vanillaView({0, 1, 2}, {0, 1, 2}, {}, {unit(0)});
    std::vector<uint8_t> file = b.bytes();
    file.pop_back();  // the view header is the last thing placed
    EXPECT_TRUE(M2Loader::load(file).indices.empty());

    // viewPair writes a view count of 0 with a valid offset, so the count alone must stop the
    // read.
    b.viewPair(0, static_cast<uint32_t>(b.bytes().size() - 44));
    EXPECT_TRUE(M2Loader::load(b.bytes()).indices.empty());
}

TEST(M2VanillaView, IsNeverReadFromLaterFiles) {
    M2Builder b(264);
    b.vertices(3);
    b.headerU32(0x44, 1);  // a view count, which later files keep but do not use here
    const M2Model m = M2Loader::load(b.bytes());
    EXPECT_TRUE(m.indices.empty());
    EXPECT_TRUE(m.batches.empty());
}

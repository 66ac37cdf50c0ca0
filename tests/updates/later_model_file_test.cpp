/*
 * Checks the readers for the later model forms: a bare MD20 model, or an MD21 container whose
 * first chunk wraps that model and is followed by chunks of file ids. probeLaterModel fills
 * LaterModelProbe with header counts from either form. readLaterModelFile copies out the model
 * bytes, the skin file ids and the animation file entries. md20 builds the shared model with known
 * vertex and ribbon emitter counts, so both forms can be compared field by field.
 */
#include "updates/later_model_file.h"

#include <gtest/gtest.h>

#include "formats/m2/m2_header.h"
#include "tests/support/m2_builder.h"
#include "tests/support/m2_container_builder.h"

using varnu::M2Header;
using varnu::assets::LaterModelFile;
using varnu::assets::LaterModelProbe;
using varnu::assets::probeLaterModel;
using varnu::assets::readLaterModelFile;
using varnu::test::M2Builder;
using varnu::test::M2ContainerBuilder;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes md20(uint32_t vertices) {
    // Setting ribbon emitters to 12 lets the probe show that it reads a second header field, not
    // only the vertex count.
    return M2Builder(264).headerU32(M2Header::kVertices, vertices).headerU32(M2Header::kRibbonEmitters, 12).bytes();
}

}  // namespace

TEST(ProbeLaterModel, ReadsTheHeaderOfEitherForm) {
    const Bytes plain = md20(1234);
    const Bytes container = M2ContainerBuilder().model(plain).bytes();
    LaterModelProbe probe;
    ASSERT_TRUE(probeLaterModel(plain, probe));
    EXPECT_EQ(probe.vertexCount, 1234u);
    EXPECT_EQ(probe.ribbonEmitters, 12u);
    EXPECT_EQ(probe.particleEmitters, 0u);
    ASSERT_TRUE(probeLaterModel(container, probe));
    EXPECT_EQ(probe.vertexCount, 1234u);

    // A bare model needs 300 bytes and the container needs 308, eight more for the chunk header
    // ahead of the model; one byte less is refused in each form.
    EXPECT_TRUE(probeLaterModel(Bytes(plain.begin(), plain.begin() + 300), probe));
    EXPECT_FALSE(probeLaterModel(Bytes(plain.begin(), plain.begin() + 299), probe));
    EXPECT_TRUE(probeLaterModel(Bytes(container.begin(), container.begin() + 308), probe));
    EXPECT_FALSE(probeLaterModel(Bytes(container.begin(), container.begin() + 307), probe));
    Bytes other = plain;
    other[3] = '2';  // "MD22"
    EXPECT_FALSE(probeLaterModel(other, probe));
    // The magic alone, with no header after it, is refused.
    EXPECT_FALSE(probeLaterModel(Bytes{'M', 'D', '2', '0'}, probe));
}

// TXID is not part of the result, so the walk must pass over it to reach the id chunks; each
// animationIds triple becomes animationId, subAnimationId and fileDataId, in that order.
TEST(ReadLaterModelFile, TakesTheContainerApart) {
    const Bytes model = md20(10);
    const Bytes file = M2ContainerBuilder()
                           .model(model)
                           .chunk("TXID", {1, 2, 3, 4})
                           .skinIds({7, 8})
                           .animationIds({{60, 1, 900}, {4, 0, 0}})
                           .bytes();
    LaterModelFile read;
    ASSERT_TRUE(readLaterModelFile(file, read));
    EXPECT_EQ(read.model, model);
    EXPECT_EQ(read.skinFileIds, (std::vector<uint32_t>{7, 8}));
    ASSERT_EQ(read.animationFiles.size(), 2u);
    EXPECT_EQ(read.animationFiles[0].animationId, 60);
    EXPECT_EQ(read.animationFiles[0].subAnimationId, 1);
    EXPECT_EQ(read.animationFiles[0].fileDataId, 900u);
    EXPECT_EQ(read.animationFiles[1].fileDataId, 0u);

    // The same result object is reused, so the skin ids from the container read must be cleared
    // when a bare MD20 file is read.
    ASSERT_TRUE(readLaterModelFile(model, read));
    EXPECT_EQ(read.model, model);
    EXPECT_TRUE(read.skinFileIds.empty());
}

// read is reused across every call here, so each expectation shows what one file leaves behind,
// not a sum over calls.
TEST(ReadLaterModelFile, ChunkWalkRules) {
    const Bytes model = md20(10);
    LaterModelFile read;
    // A tag met again replaces the earlier one.
    ASSERT_TRUE(readLaterModelFile(M2ContainerBuilder().model(model).skinIds({1}).skinIds({2, 3}).bytes(), read));
    EXPECT_EQ(read.skinFileIds, (std::vector<uint32_t>{2, 3}));
    // A chunk of size 0 ends the walk.
    ASSERT_TRUE(readLaterModelFile(M2ContainerBuilder().model(model).chunk("NONE", {}).skinIds({1}).bytes(), read));
    EXPECT_TRUE(read.skinFileIds.empty());
    // AFID entries only while whole inside the chunk.
    ASSERT_TRUE(readLaterModelFile(M2ContainerBuilder().model(model).chunk("AFID", Bytes(12, 1)).bytes(), read));
    EXPECT_EQ(read.animationFiles.size(), 1u);

    struct Case {
        const char* name;
        Bytes file;
    };
    // Dropping the last byte leaves the MD21 chunk's declared size reaching past the end of the
    // file.
    Bytes passesEnd = M2ContainerBuilder().model(model).bytes();
    passesEnd.pop_back();
    // An empty MD21 chunk is refused even though a skin id chunk follows it, and an SFID chunk
    // ahead of the model is refused because the model chunk has to come first.
    const Case refused[] = {
        {"no MD21 chunk", M2ContainerBuilder().chunk("MD21", {}).skinIds({1}).bytes()},
        {"MD21 chunk passes the end", passesEnd},
        {"model under 300 bytes", M2ContainerBuilder().model(Bytes(model.begin(), model.begin() + 299)).bytes()},
        {"MD20 under 300 bytes", Bytes(model.begin(), model.begin() + 299)},
        {"first chunk of another tag", M2ContainerBuilder().chunk("SFID", Bytes(4, 0)).model(model).bytes()},
        {"seven bytes", Bytes{'M', 'D', '2', '1', 0, 0, 0}},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(readLaterModelFile(c.file, read));
    }
}

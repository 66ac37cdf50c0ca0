// The import over the real model sources: MPQ archives and a CASC storage written by the test
// kit, so paths, letter case and file data ids go through the same code as in a real run.

#include "updates/model_import.h"

#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "storage/casc_model_source.h"
#include "storage/casc_storage.h"
#include "storage/mpq_model_source.h"
#include "tests/support/byte_writer.h"
#include "tests/support/capture.h"
#include "tests/support/casc_builder.h"
#include "tests/support/m2_container_builder.h"
#include "tests/support/mpq_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/textured_model.h"

namespace fs = std::filesystem;
using varnu::readFileBytes;
using varnu::assets::ImportCounts;
using varnu::assets::importLaterModels;
using varnu::assets::ModelSource;
using varnu::test::M2Builder;
using varnu::test::M2ContainerBuilder;
using varnu::test::patternBytes;
using varnu::test::skinDrawing;
using varnu::test::TempDir;
using varnu::test::texturedModel;
using Bytes = std::vector<uint8_t>;

namespace {

const Bytes kLaterModel = texturedModel({{0, 0, "Creature\\Wolf\\Fur.blp"}}, 1000).bytes();
const Bytes kSkin = skinDrawing({0});
const Bytes kFur = patternBytes(200, 7);

/// An extraction holding an old wolf of 100 vertices.
std::string extractionIn(const TempDir& dir) {
    dir.write("out/creature/wolf/wolf.m2", M2Builder(264).headerU32(0x3C, 100).bytes());
    return dir / "out";
}

ImportCounts importFrom(ModelSource& source, const std::string& extraction) {
    std::atomic<bool> stop{false};
    return importLaterModels(source, extraction, extraction, "creature", nullptr, 1.3f, &stop);
}

void expectWolfTaken(const std::string& extraction, const Bytes& model) {
    EXPECT_EQ(readFileBytes(extraction + "/creature/wolf/wolf.m2"), model);
    EXPECT_EQ(readFileBytes(extraction + "/creature/wolf/wolf00.skin"), kSkin);
    EXPECT_EQ(readFileBytes(extraction + "/creature/wolf/fur.blp"), kFur);
}

}  // namespace

TEST(ImportFromSources, MpqArchivesOfALaterGame) {
    TempDir dir;
    // The later model comes in a container whose skin ids an MPQ source cannot serve: the
    // skins are found by name.
    varnu::test::MpqBuilder()
        .add("Creature\\Wolf\\Wolf.m2", M2ContainerBuilder().model(kLaterModel).skinIds({4001}).bytes())
        .add("Creature\\Wolf\\Wolf00.skin", kSkin)
        .add("Creature\\Wolf\\Fur.blp", kFur)
        .write(dir / "cata/Data/art.MPQ");
    std::string error;
    std::unique_ptr<ModelSource> source;
    {
        varnu::test::StreamCapture out(std::cout), err(std::cerr);
        source = varnu::assets::openMpqModelSource(dir / "cata", "cata", &error);
    }
    ASSERT_TRUE(source) << error;
    const std::string extraction = extractionIn(dir);
    EXPECT_EQ(importFrom(*source, extraction).taken, 1u);
    expectWolfTaken(extraction, kLaterModel);
}

TEST(ImportFromSources, CascStorageOfALaterClient) {
    TempDir dir;
    const Bytes container = M2ContainerBuilder().model(kLaterModel).skinIds({4001}).bytes();
    varnu::test::CascBuilder()
        .file("creature/wolf/wolf.m2", 1001, container)
        .file("", 4001, kSkin)
        .file("creature/wolf/fur.blp", 1002, kFur)
        .write(dir / "legion");
    varnu::CascStorage storage;
    std::string error;
    ASSERT_TRUE(storage.open(dir / "legion", &error)) << error;
    std::unique_ptr<ModelSource> source = varnu::assets::makeCascModelSource(storage);
    const std::string extraction = extractionIn(dir);
    EXPECT_EQ(importFrom(*source, extraction).taken, 1u);
    expectWolfTaken(extraction, kLaterModel);
}

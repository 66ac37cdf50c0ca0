// Seeds of the model_textures target: models with plain and creature-skin textures followed by
// a skin that draws some of them, and the two creature tables.

#include "tests/fuzz/seed_registry.h"
#include "tests/support/dbc_builder.h"
#include "tests/support/textured_model.h"

namespace {

using varnu::fuzz::SeedBytes;
using varnu::fuzz::Seeds;
using namespace varnu::test;

// One input holds a model followed directly by a skin; drawn lists texture indices, so {0, 2}
// draws the first and third textures.
SeedBytes modelThenSkin(const std::vector<M2TextureFixture>& textures, const std::vector<uint16_t>& drawn) {
    SeedBytes bytes = texturedModel(textures).bytes();
    const SeedBytes skin = skinDrawing(drawn);
    bytes.insert(bytes.end(), skin.begin(), skin.end());
    return bytes;
}

Seeds modelTexturesSeeds() {
    DBCBuilder models;
    // One model row names its file with backslashes and ".mdx", the other with slashes and ".m2".
    models.fields(3).row({7, 0, "Creature\\Wolf\\Wolf.mdx"}).row({8, 0, "creature/bear/bear.m2"});
    DBCBuilder displays;
    // The display rows point at models 7 and 8 through their second field; the second row leaves
    // all three names empty.
    displays.fields(9).row({1, 7, 0, 0, 0, 0, "WolfSkin", "", "Eyes"}).row({2, 8, 0, 0, 0, 0, "", "", ""});
    DBCBuilder narrow;
    // Nine fields are declared but each record is only 12 bytes, three four-byte values, so the
    // records are narrower than the fields claim.
    narrow.fields(9).recordSize(12).row({1, 7, 0});
    return {
        {"plain", modelThenSkin({{0, 0, "a.blp"}, {0, 0, "b.blp"}, {0, 0, ""}}, {0, 2})},
        {"creature", modelThenSkin({{11, 0, ""}, {0, 0, "eye.blp"}, {13, 0, ""}, {12, 0, ""}}, {0, 1, 2, 3})},
        {"model-only", texturedModel({{0, 0, "a.blp"}, {11, 0, ""}}).bytes()},
        {"modeldata", models.wdbc()},
        {"displayinfo", displays.wdbc()},
        {"narrow-records", narrow.wdbc()},
    };
}

const varnu::fuzz::SeedRegistration kModelTexturesSeeds("model_textures", modelTexturesSeeds);

}  // namespace

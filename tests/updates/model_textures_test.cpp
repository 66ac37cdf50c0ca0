#include "updates/model_textures.h"

#include <gtest/gtest.h>

#include "core/byte_reader.h"
#include "formats/m2/m2_header.h"
#include "tests/support/byte_writer.h"
#include "tests/support/m2_skin_builder.h"
#include "tests/support/textured_model.h"

using varnu::assets::creatureSkinSlots;
using varnu::assets::readTextureNames;
using varnu::assets::skinDrawsTexture;
using varnu::test::M2SkinBuilder;
using varnu::test::M2TextureUnitFixture;
using varnu::test::skinDrawing;
using varnu::test::texturedModel;
using Bytes = std::vector<uint8_t>;

namespace {

void putU32(Bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
}

}  // namespace

TEST(ReadTextureNames, PlainEntriesInTableOrderWithTheirIndices) {
    const Bytes model = texturedModel({{0, 0, "Creature\\Wolf\\Eye.blp"},
                                       {11, 0, "skin.blp"},
                                       {0, 0, ""},
                                       {0, 0, "world/tree.blp"}})
                            .bytes();
    std::vector<uint64_t> named, unnamed{99};
    const std::vector<std::string> names = readTextureNames(model, &unnamed, named);
    EXPECT_EQ(names, (std::vector<std::string>{"Creature\\Wolf\\Eye.blp", "world/tree.blp"}));
    EXPECT_EQ(named, (std::vector<uint64_t>{0, 3}));
    EXPECT_EQ(unnamed, (std::vector<uint64_t>{2}));  // the empty name; the skin slot is no plain entry
}

TEST(ReadTextureNames, RefusesCountsAndReadsOnlyWhatFits) {
    const Bytes model = texturedModel({{0, 0, "a.blp"}, {0, 0, "b.blp"}}).bytes();
    const uint32_t table = varnu::loadU32LE(model.data() + 0x54);
    std::vector<uint64_t> named;
    for (uint32_t count : {0u, 513u}) {
        Bytes bad = model;
        putU32(bad, 0x50, count);
        EXPECT_TRUE(readTextureNames(bad, nullptr, named).empty()) << count;
        EXPECT_TRUE(named.empty());
    }
    // A table that runs past the end: only the entries that fit are read.
    const Bytes cut(model.begin(), model.begin() + table + 16 + 15);
    EXPECT_EQ(readTextureNames(cut, nullptr, named), (std::vector<std::string>{"a.blp"}));

    // A name that ends exactly at the end of the buffer is read; one byte further is not.
    Bytes atEnd = model;
    atEnd.insert(atEnd.end(), {'e', 'n', 'd'});
    putU32(atEnd, table + 8, 3);
    putU32(atEnd, table + 12, static_cast<uint32_t>(atEnd.size() - 3));
    EXPECT_EQ(readTextureNames(atEnd, nullptr, named).front(), "end");
    putU32(atEnd, table + 8, 4);
    std::vector<uint64_t> unnamed;
    EXPECT_EQ(readTextureNames(atEnd, &unnamed, named), (std::vector<std::string>{"b.blp"}));
    EXPECT_EQ(unnamed, (std::vector<uint64_t>{0}));

    EXPECT_TRUE(readTextureNames(Bytes(87, 0), nullptr, named).empty());
}

TEST(SkinDrawsTexture, AnswersFromTheBatchesAndTheLookup) {
    const Bytes model = texturedModel({{0, 0, "a.blp"}, {0, 0, "b.blp"}, {0, 0, "c.blp"}}).bytes();
    const Bytes skin = skinDrawing({0, 2});
    EXPECT_TRUE(skinDrawsTexture(skin, model, {2}));
    EXPECT_TRUE(skinDrawsTexture(skin, model, {1, 0}));
    EXPECT_FALSE(skinDrawsTexture(skin, model, {1}));
    EXPECT_FALSE(skinDrawsTexture(skin, model, {}));
    EXPECT_FALSE(skinDrawsTexture(Bytes{'n', 'o'}, model, {}));  // empty list beats a non-skin

    // Nothing can be ruled out without a skin or a model header.
    Bytes notSkin = skin;
    notSkin[0] = 'X';
    EXPECT_TRUE(skinDrawsTexture(notSkin, model, {1}));
    EXPECT_TRUE(skinDrawsTexture(Bytes(skin.begin(), skin.begin() + 43), model, {1}));
    EXPECT_TRUE(skinDrawsTexture(skin, Bytes(model.begin(), model.begin() + 135), {1}));
}

TEST(SkinDrawsTexture, LookupIndicesBeyondTheLookupAreNotDrawn) {
    const Bytes model = texturedModel({{0, 0, "a.blp"}, {0, 0, "b.blp"}}).bytes();
    // A batch over lookup indices 1 .. 65535: only index 1 exists, and it maps to entry 1.
    M2TextureUnitFixture wide;
    wide.textureComboIndex = 1;
    wide.textureCount = 65535;
    const Bytes skin = M2SkinBuilder().textureUnits({wide}).bytes();
    EXPECT_TRUE(skinDrawsTexture(skin, model, {1}));
    EXPECT_FALSE(skinDrawsTexture(skin, model, {0}));

    // A lookup count larger than the lookup held: entries past the model's end are passed over.
    Bytes claims = model;
    putU32(claims, 0x80, 0xFFFFFFFF);
    EXPECT_TRUE(skinDrawsTexture(skin, claims, {1}));
    // Lookup index 7 holds texture 1 only if the lookup were that long.
    M2TextureUnitFixture far;
    far.textureComboIndex = 7;
    EXPECT_FALSE(skinDrawsTexture(M2SkinBuilder().textureUnits({far}).bytes(), model, {0, 1}));
}

TEST(CreatureSkinSlots, DistinctSlotsInTableOrder) {
    const Bytes model = texturedModel({{11, 0, ""}, {0, 0, "a.blp"}, {13, 0, ""}, {12, 0, ""}, {11, 0, ""}}).bytes();
    const std::vector<int32_t> expected{0, 2, 1};
    EXPECT_EQ(creatureSkinSlots(skinDrawing({0, 1, 2, 3, 4}), model), expected);
    Bytes notSkin = skinDrawing({});
    notSkin[0] = 'X';
    EXPECT_EQ(creatureSkinSlots(notSkin, model), expected);
    // Slot 0 drawn only through its last entry, after slot 1's; slot 2 not at all.
    EXPECT_EQ(creatureSkinSlots(skinDrawing({4, 3}), model), (std::vector<int32_t>{1, 0}));
    EXPECT_TRUE(creatureSkinSlots(skinDrawing({1}), model).empty());
    EXPECT_TRUE(creatureSkinSlots(skinDrawing({0}), Bytes(87, 0)).empty());
}

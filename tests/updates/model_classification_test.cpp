/*
 * Checks the name- and size-based classifiers. classifyModelPath fills a ModelTraits record of
 * one-byte flags and an AmbientKind from a model path, its bounding box, its vertex count and its
 * effect count. Helper functions pick out stems, fire words, ambient kinds, invisible helper
 * models, texture render hints and word matches. The kFlags table pairs each flag's name with a
 * pointer to its member, so setFlags can print every set flag in record order. A case can then
 * state its whole expected flag set as one string, and any unexpected flag shows in the failure as
 * an extra name.
 */
#include "updates/model_classification.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using namespace varnu::assets;

namespace {

using Box = std::array<float, 3>;

// Every flag of the record by name, so a case can say which are set and check that the rest
// are not.
struct Flag {
    const char* name;
    // Pointer to the uint8_t member, read through t.*field so that one loop covers every flag.
    uint8_t ModelTraits::*field;
};
// Kept in record order, which the expected strings in the cases follow; a flag left out of this
// table would go unchecked.
const Flag kFlags[] = {
    {"isPassThrough", &ModelTraits::isPassThrough},   {"isWalkway", &ModelTraits::isWalkway},
    {"isPlanter", &ModelTraits::isPlanter},           {"isFountain", &ModelTraits::isFountain},
    {"isStandOn", &ModelTraits::isStandOn},           {"isStatue", &ModelTraits::isStatue},
    {"isSolidProp", &ModelTraits::isSolidProp},       {"isPostLike", &ModelTraits::isPostLike},
    {"isLargeTree", &ModelTraits::isLargeTree},       {"isFoliage", &ModelTraits::isFoliage},
    {"isSmallFoliage", &ModelTraits::isSmallFoliage}, {"isEffect", &ModelTraits::isEffect},
    {"isLava", &ModelTraits::isLava},                 {"isPortal", &ModelTraits::isPortal},
    {"isWaterPlant", &ModelTraits::isWaterPlant},     {"isInsect", &ModelTraits::isInsect},
    {"isElven", &ModelTraits::isElven},               {"isLightFixture", &ModelTraits::isLightFixture},
    {"isKoboldLight", &ModelTraits::isKoboldLight},   {"isDetailDoodad", &ModelTraits::isDetailDoodad},
    {"isInvisibleTrap", &ModelTraits::isInvisibleTrap}, {"hasSmoke", &ModelTraits::hasSmoke},
    {"isWaterfall", &ModelTraits::isWaterfall},       {"hasFire", &ModelTraits::hasFire},
    {"isOpenFire", &ModelTraits::isOpenFire},         {"isTorch", &ModelTraits::isTorch},
    {"isForge", &ModelTraits::isForge},               {"isBird", &ModelTraits::isBird},
    {"isLightBeam", &ModelTraits::isLightBeam},       {"isLightShaft", &ModelTraits::isLightShaft},
    {"isMovingPart", &ModelTraits::isMovingPart},     {"isBoat", &ModelTraits::isBoat},
    {"isFoliageOrChest", &ModelTraits::isFoliageOrChest}, {"isSoftFoliage", &ModelTraits::isSoftFoliage},
    {"isCloth", &ModelTraits::isCloth},
};

// Joins the names of nonzero flags with single spaces; a value other than 1 is shown as
// name=value, so isFoliage set to 2 prints isFoliage=2 and fails any case expecting the bare name.
std::string setFlags(const ModelTraits& t) {
    std::string names;
    for (const Flag& f : kFlags) {
        const uint8_t value = t.*(f.field);
        if (value == 0) continue;
        if (!names.empty()) names += ' ';
        names += f.name;
        if (value != 1) names += "=" + std::to_string(value);
    }
    return names;
}

// Shared expectation strings: the plain solid prop, the small plant, and the small tree that lacks
// isSmallFoliage.
const char* const kPassSolid = "isPassThrough isSolidProp";
const char* const kSmallPlant = "isPassThrough isFoliage isSmallFoliage isFoliageOrChest isSoftFoliage";
const char* const kSmallTree = "isPassThrough isFoliage isFoliageOrChest isSoftFoliage";

}  // namespace

// Pairs of cases isolate one input each: tree_rock01 is a solid prop while rock_tree01 is a small
// tree; bush01 is small foliage at 2.5 by 2.5 but not at 4 by 4; x.m2 with 3 effects counts as an
// effect at 100 vertices but not at 201; steam needs at least one effect; and a negative height
// leaves only isPassThrough.
TEST(ModelClassification, TraitsOfNamedModels) {
    struct Case {
        std::string path;
        Box extent;  // the box runs from 0 to this
        uint64_t vertices;
        uint64_t effects;
        std::string flags;  // every flag that is set, in record order
        AmbientKind ambient;
    };
    // bigTree's 7 by 7 by 5 box makes tree01 a large tree, while teleporttree with the same box
    // stays a small tree and treestump gets no isLargeTree.
    const Box unit{1, 1, 1};
    const Box bigTree{7, 7, 5};
    const Case cases[] = {
        {"tree_rock01.m2", unit, 100, 0, kPassSolid, AmbientKind::None},
        {"rock_tree01.m2", unit, 100, 0, kSmallTree, AmbientKind::None},
        {"outcrop.m2", unit, 100, 0, kPassSolid, AmbientKind::None},
        {"crop.m2", unit, 100, 0, kSmallPlant, AmbientKind::None},
        {"flowerbed.m2", unit, 100, 0, kPassSolid, AmbientKind::None},
        {"firefly_bush.m2", unit, 100, 0, "isPassThrough isInsect", AmbientKind::None},
        {"plant01.m2", unit, 100, 0, kSmallPlant, AmbientKind::None},
        {"planter01.m2", unit, 100, 0, "isPlanter", AmbientKind::None},
        {"campfire01.m2", unit, 100, 0, "isPassThrough isSolidProp hasFire isOpenFire", AmbientKind::SmallFire},
        {"brazier_off.m2", unit, 100, 0, "isPassThrough isSolidProp hasFire", AmbientKind::Fire},
        {"torch_off.m2", unit, 100, 0, kPassSolid, AmbientKind::None},
        {"torch01.m2", unit, 100, 0, "isPassThrough isSolidProp isTorch", AmbientKind::Torch},
        {"kobold_candle.m2", unit, 100, 0, "isPassThrough isSolidProp isLightFixture isKoboldLight",
         AmbientKind::None},
        {"forge01.m2", unit, 100, 0, "isPassThrough isSolidProp isForge", AmbientKind::Forge},
        {"forge_anvil.m2", unit, 100, 0, "isSolidProp", AmbientKind::None},
        {"fountain_waterfall.m2", unit, 100, 0, "isFountain isWaterfall", AmbientKind::Fountain},
        {"waterfall01.m2", unit, 100, 0, "isPassThrough isSolidProp isWaterfall", AmbientKind::Waterfall},
        {"tree01.m2", bigTree, 100, 0, "isLargeTree isFoliage isFoliageOrChest isSoftFoliage", AmbientKind::None},
        {"teleporttree.m2", bigTree, 100, 0, kSmallTree, AmbientKind::None},
        {"treestump.m2", bigTree, 100, 0, "isFoliage isFoliageOrChest", AmbientKind::None},
        {"treetrunk.m2", bigTree, 100, 0, "isLargeTree isFoliage isFoliageOrChest", AmbientKind::None},
        {"bush01.m2", {2.5f, 2.5f, 1}, 100, 0, kSmallPlant, AmbientKind::None},
        {"bush01.m2", {4, 4, 1}, 100, 0, "isPassThrough isFoliage isFoliageOrChest isSoftFoliage",
         AmbientKind::None},
        {"x.m2", unit, 100, 3, "isPassThrough isSolidProp isEffect", AmbientKind::None},
        {"x.m2", unit, 201, 3, kPassSolid, AmbientKind::None},
        {"tree.m2", unit, 100, 3, kSmallTree, AmbientKind::None},
        {"fire.m2", unit, 100, 3, "isPassThrough isSolidProp hasFire isOpenFire", AmbientKind::Fire},
        {"steam.m2", unit, 100, 1, "isPassThrough isSolidProp isEffect", AmbientKind::None},
        {"steam.m2", unit, 100, 0, kPassSolid, AmbientKind::None},
        {"steamtank.m2", unit, 100, 1, kPassSolid, AmbientKind::None},
        {"lamppost.m2", {0.5f, 0.5f, 3}, 100, 0, "isPostLike isLightFixture", AmbientKind::None},
        {"well.m2", {3, 3, 1}, 100, 0, "isStandOn", AmbientKind::None},
        {"rug.m2", {3, 3, 0.1f}, 100, 0, "isPassThrough", AmbientKind::None},
        {"x.m2", {1, 1, -1}, 100, 0, "isPassThrough", AmbientKind::None},
        {"world\\nodxt\\detail\\x.m2", unit, 100, 0, "isPassThrough isSolidProp isDetailDoodad isSoftFoliage",
         AmbientKind::None},
        {"creature\\bat\\bat.m2", unit, 100, 0, "isPassThrough isSolidProp isBird", AmbientKind::None},
        {"owl.m2", unit, 100, 0, "isPassThrough isSolidProp isBird", AmbientKind::None},
        {"bat.m2", unit, 100, 0, kPassSolid, AmbientKind::None},
        {"boatwreck.m2", unit, 100, 0, kPassSolid, AmbientKind::None},
        {"rowboat.m2", unit, 100, 0, "isPassThrough isSolidProp isBoat", AmbientKind::None},
        {"flagstone.m2", unit, 100, 0, kPassSolid, AmbientKind::None},
        {"flag.m2", unit, 100, 0, "isPassThrough isSolidProp isCloth", AmbientKind::None},
        {".m2", unit, 100, 0, kPassSolid, AmbientKind::None},
        {"", unit, 100, 0, kPassSolid, AmbientKind::None},
        // Case and separators of a full path do not matter to the stem.
        {"World\\Azeroth\\Elwynn\\PassiveDoodads\\Trees\\ELWYNNTREE01.M2", bigTree, 100, 0,
         "isLargeTree isFoliage isFoliageOrChest isSoftFoliage", AmbientKind::None},
        {"world/generic/passivedoodads/particleemitters/x.m2", unit, 100, 0, "isPassThrough isSolidProp isEffect",
         AmbientKind::None},
        {"stormwindbridge.m2", {8, 3, 1}, 100, 0, "isWalkway isStandOn", AmbientKind::None},
        {"statue01.m2", {1, 1, 1.5f}, 100, 0, "isStatue isSolidProp", AmbientKind::None},
    };
    for (const Case& c : cases) {
        // The trace names the box, vertices and effects as well as the path, because several cases
        // share a path and differ only in those numbers.
        SCOPED_TRACE(c.path + " " + std::to_string(c.extent[0]) + "x" + std::to_string(c.extent[1]) + "x" +
                     std::to_string(c.extent[2]) + " v" + std::to_string(c.vertices) + " e" +
                     std::to_string(c.effects));
        // The box always starts at the origin, so extent is its size.
        const ModelTraits t = classifyModelPath(c.path, {0, 0, 0}, c.extent, c.vertices, c.effects);
        EXPECT_EQ(setFlags(t), c.flags);
        // AmbientKind is cast to int so that a failure prints a number.
        EXPECT_EQ(static_cast<int>(t.ambient), static_cast<int>(c.ambient));
    }
}

// A stem is lowercased, loses its folders on either separator, and loses one final .m2, .mdx or
// .blp in any case, but only when something precedes it: .m2 stays whole, tree.m2.m2 gives
// tree.m2, and .wmo is kept.
TEST(ModelClassification, AssetStem) {
    const std::pair<std::string, std::string> cases[] = {
        {"World\\Tree01.M2", "tree01"}, {"a/b/Leaf.blp", "leaf"},  {"x.MDX", "x"},     {"a.m2", "a"},
        {".m2", ".m2"},                 {".mdx", ".mdx"},          {"dir/", ""},       {"dir\\", ""},
        {"tree.m2.m2", "tree.m2"},      {"tree.wmo", "tree.wmo"},  {"", ""},           {"a.blp.m2", "a.blp"},
    };
    for (const auto& [path, stem] : cases) EXPECT_EQ(assetStem(path), stem) << path;
}

// Fire must stand as its own word, set off by digits, an underscore or a hyphen, or be one of the
// listed compounds; wildfire, fireplace and fires are refused.
TEST(ModelClassification, FireWords) {
    for (const char* yes : {"fire01", "big_fire", "fire-pit", "fire", "bonfire", "firepit", "campfire"}) {
        EXPECT_TRUE(isFireWord(yes)) << yes;
    }
    for (const char* no : {"wildfire", "fireplace", "fires", "", "fir"}) EXPECT_FALSE(isFireWord(no)) << no;
}

// The cases fix precedence: torch or forge as a word wins even beside another word, so
// torch_fountain is Torch; brazier_out keeps Fire while fire_out is None; and forgelava, with no
// separator, is None.
TEST(ModelClassification, AmbientKindOfStems) {
    const std::pair<const char*, AmbientKind> cases[] = {
        {"torch_off", AmbientKind::Torch},     {"forge_anvil", AmbientKind::Forge},
        {"forgelava", AmbientKind::None},      {"small_fire", AmbientKind::SmallFire},
        {"fire_out", AmbientKind::None},       {"brazier_out", AmbientKind::Fire},
        {"kobold_torch", AmbientKind::Torch},  {"fountain", AmbientKind::Fountain},
        {"waterfall", AmbientKind::Waterfall}, {"torch_fountain", AmbientKind::Torch},
        {"bonfire", AmbientKind::Fire},        {"rock", AmbientKind::None},
    };
    for (const auto& [stem, kind] : cases) {
        EXPECT_EQ(static_cast<int>(ambientKindOf(stem)), static_cast<int>(kind)) << stem;
    }
}

// Matching is case-sensitive on the whole path: the lowercase world/scale folder matches but the
// capitalised one does not, and InvisibleMan.m2 is refused while invisible_stalker.m2 is accepted.
TEST(ModelClassification, InvisibleHelpers) {
    EXPECT_TRUE(isInvisibleHelper("creature\\invisibleman\\invisibleman.m2"));
    EXPECT_TRUE(isInvisibleHelper("world/scale/humanmalescale.m2"));
    EXPECT_FALSE(isInvisibleHelper("World\\scale\\x.m2"));  // case matters
    EXPECT_TRUE(isInvisibleHelper("invisible_stalker.m2"));
    EXPECT_FALSE(isInvisibleHelper("InvisibleMan.m2"));
    EXPECT_FALSE(isInvisibleHelper(""));
}

TEST(ModelClassification, TextureRenderHints) {
    const TextureRenderHints known =
        textureRenderHints("world\\generic\\nightelf\\passive doodads\\lamps\\glowblue32.blp");
    EXPECT_TRUE(known.knownGlowTexture);
    EXPECT_TRUE(known.glowWord);
    EXPECT_TRUE(known.glowCard);
    EXPECT_TRUE(known.elvenLight);  // "lamp" in the folder
    EXPECT_EQ(known.tint, 1);

    // emberstone_fire starts one word with ember and another with fire, which counts as a torch
    // word start; campfire has ember only inside a word and sets no ember start.
    const TextureRenderHints ember = textureRenderHints("world\\x\\emberstone_fire.blp");
    EXPECT_TRUE(ember.emberWordStart);
    EXPECT_TRUE(ember.torchWordStart);
    EXPECT_FALSE(ember.glowWord);
    EXPECT_EQ(ember.tint, 0);
    EXPECT_FALSE(textureRenderHints("world\\x\\campfire.blp").emberWordStart);
    EXPECT_FALSE(textureRenderHints("world\\x\\FIRE.blp").torchWordStart);  // case matters

    // Lamp glass needs this exact path, so one trailing space is enough to lose the hint; tint is
    // 1 for blue and 2 for scarlet.
    EXPECT_TRUE(textureRenderHints("dungeons\\textures\\doodads\\stormwindlampglass.blp").lampGlass);
    EXPECT_FALSE(textureRenderHints("dungeons\\textures\\doodads\\stormwindlampglass.blp ").lampGlass);
    EXPECT_EQ(textureRenderHints("x\\scarlet_banner.blp").tint, 2);
    EXPECT_EQ(textureRenderHints("x\\red_blue.blp").tint, 1);  // blue is asked first

    // skyStars needs the environment\\stars folder written with backslashes and a stem such as
    // stars01; starsandclouds, starbrightener_stars and the forward-slash path are all refused.
    EXPECT_TRUE(textureRenderHints("environment\\stars\\stars01.blp").skyStars);
    EXPECT_FALSE(textureRenderHints("environment\\stars\\starsandclouds.blp").skyStars);
    EXPECT_FALSE(textureRenderHints("environment\\stars\\starbrightener_stars.blp").skyStars);
    EXPECT_FALSE(textureRenderHints("environment\\stars\\sky.blp").skyStars);  // the folder alone is not enough
    EXPECT_FALSE(textureRenderHints("environment/stars/stars01.blp").skyStars);

    // An empty path sets no hint and leaves tint at 0.
    const TextureRenderHints none = textureRenderHints("");
    EXPECT_FALSE(none.knownGlowTexture || none.glowWord || none.emberWordStart || none.glowCard ||
                 none.torchWordStart || none.elvenLight || none.lampGlass || none.skyStars);
    EXPECT_EQ(none.tint, 0);
}

// stemContainsWord looks only at the stem and ignores case; stemHasWordStart needs the word to
// begin a word, as after x_, so streetlamp fails; an empty word matches; hasLightWordAtStart
// accepts candle and glow as word starts but ignores folder names.
TEST(ModelClassification, StemWordHelpers) {
    EXPECT_TRUE(stemContainsWord("World\\Lamps\\StreetLamp01.m2", "lamp"));
    EXPECT_FALSE(stemContainsWord("lamps\\x.m2", "lamp"));  // only the stem counts
    EXPECT_TRUE(stemContainsWord("", ""));
    EXPECT_FALSE(stemContainsWord("", "a"));
    EXPECT_TRUE(stemHasWordStart("x_lamp.m2", "lamp"));
    EXPECT_FALSE(stemHasWordStart("streetlamp.m2", "lamp"));
    EXPECT_TRUE(stemHasWordStart("anything.m2", ""));
    EXPECT_TRUE(hasLightWordAtStart("Dungeon\\Candle_Tall.m2"));
    EXPECT_TRUE(hasLightWordAtStart("big-glow.m2"));
    EXPECT_FALSE(hasLightWordAtStart("streetlamp.m2"));
    EXPECT_FALSE(hasLightWordAtStart("lamps\\x.m2"));
}

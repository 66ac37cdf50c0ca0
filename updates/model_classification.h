#pragma once

// Sorts a model into a fixed record of traits from its path and bounding box alone: foliage and
// trees, lights, fires and forges, water, props, walkways, effects, birds and insects, boats and
// cloth. Pure functions: no file access, no logging, no state, safe from any thread.
//
// Text rules. Everything works on bytes; lower-casing folds 'A'..'Z' only. A letter is a byte in
// 'A'..'Z' or 'a'..'z'. A trailer character is one of ' ', '-', '.', '_' and '0'..'9'. Most
// tests look at the stem (assetStem): the lower-cased last path component without a ".m2",
// ".mdx" or ".blp" suffix.
//
// Sizes. The box is x, y, z with z up, in the model's units; every comparison is strict and in
// single precision, and a height that is not above 0 counts as 0.

#include <array>
#include <cstdint>
#include <string>

namespace varnu::assets {

/// The ambient sound source a model stands for. One byte.
enum class AmbientKind : uint8_t { None = 0, SmallFire = 1, Fire = 2, Torch = 3, Fountain = 4, Waterfall = 5, Forge = 6 };

/// The 36 one-byte results of classifyModelPath, in their fixed order. Every field is 0 or 1
/// except `ambient`.
struct ModelTraits {
    uint8_t isPassThrough = 0;
    uint8_t isWalkway = 0;
    uint8_t isPlanter = 0;
    uint8_t isFountain = 0;
    uint8_t isStandOn = 0;
    uint8_t isStatue = 0;
    uint8_t isSolidProp = 0;
    uint8_t isPostLike = 0;
    uint8_t isLargeTree = 0;
    uint8_t isFoliage = 0;
    uint8_t isSmallFoliage = 0;
    uint8_t isEffect = 0;
    uint8_t isLava = 0;
    uint8_t isPortal = 0;
    uint8_t isWaterPlant = 0;
    uint8_t isInsect = 0;
    uint8_t isElven = 0;
    uint8_t isLightFixture = 0;
    uint8_t isKoboldLight = 0;
    uint8_t isDetailDoodad = 0;
    uint8_t isInvisibleTrap = 0;
    uint8_t hasSmoke = 0;
    uint8_t isWaterfall = 0;
    uint8_t hasFire = 0;
    uint8_t isOpenFire = 0;
    uint8_t isTorch = 0;
    uint8_t isForge = 0;
    uint8_t isBird = 0;
    uint8_t isLightBeam = 0;
    uint8_t isLightShaft = 0;
    uint8_t isMovingPart = 0;
    uint8_t isBoat = 0;
    AmbientKind ambient = AmbientKind::None;
    uint8_t isFoliageOrChest = 0;
    uint8_t isSoftFoliage = 0;
    uint8_t isCloth = 0;
};
static_assert(sizeof(ModelTraits) == 36, "one byte per trait");

/// What a texture path says about how it is drawn (lights, glow cards, tints, stars).
struct TextureRenderHints {
    bool knownGlowTexture = false;
    bool glowWord = false;
    bool emberWordStart = false;
    bool glowCard = false;
    bool torchWordStart = false;
    bool elvenLight = false;
    bool lampGlass = false;
    int32_t tint = 0;  // 0 none, 1 blue, 2 red
    bool skyStars = false;
};

/// The traits of the model at `path` (a bare file name or a full path with '/' or '\\'
/// separators, any case) with the bounding box `boundsMin`..`boundsMax` (x, y, z each).
/// `effectCount` marks small effect models when the caller has one; the foliage scan passes 0.
ModelTraits classifyModelPath(const std::string& path, const std::array<float, 3>& boundsMin,
                              const std::array<float, 3>& boundsMax, uint64_t vertexCount, uint64_t effectCount);

/// The lower-cased last component of `path` without one ".m2", ".mdx" or ".blp" suffix (kept
/// when it is all there is).
std::string assetStem(const std::string& path);

/// True when the lower-cased `stem` names a fire: "fire" as a whole word, or "campfire",
/// "bonfire" or "firepit" anywhere.
bool isFireWord(const std::string& stem);

/// The ambient source of a lower-cased `stem`, looser than ModelTraits::ambient: any "torch",
/// any "forge" but "forgelava".
AmbientKind ambientKindOf(const std::string& stem);

/// True when `path`, as given (case matters), names an invisible helper model.
bool isInvisibleHelper(const std::string& path);

/// The hints of a texture path, lower-cased with '\\' separators as archive names are stored;
/// the tests are made on the text as given.
TextureRenderHints textureRenderHints(const std::string& texturePath);

/// True when the stem of `path` contains `word`; an empty word is always contained.
bool stemContainsWord(const std::string& path, const std::string& word);

/// True when `word` occurs in the stem of `path` with no letter just before it; an empty word
/// always does.
bool stemHasWordStart(const std::string& path, const std::string& word);

/// True when a light word ("candle", "flame", "fire", "torch", ...) starts a word of the stem.
bool hasLightWordAtStart(const std::string& path);

}  // namespace varnu::assets

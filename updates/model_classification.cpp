/*
 * Sorts a model into one-byte traits by testing keyword tables and short word lists against its
 * lower-cased stem and full path, together with sizes taken from its bounding box.
 * classifyModelPath builds the stem once and derives shared facts from it: fire facts, the box
 * shape, and the last foliage, tree and structure hits. It combines these into each trait and then
 * picks a single ambient kind by a fixed priority. ambientKindOf, the texture hints, the helper
 * test and the stem-word queries reuse the same substring and word-boundary helpers, without the
 * shape tests.
 */
#include "updates/model_classification.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string_view>

#include "core/ascii_case.h"

namespace varnu::assets {

namespace {

using Words = std::initializer_list<std::string_view>;

// Words that name built things. A name that holds one of them after its last plant word is a
// built thing with a plant in its name ("tree_rock"), not a plant.
constexpr std::string_view kStructureWords[] = {
    "arch",  "bridge", "brick",  "cage",   "chest", "cliff",  "column", "corner",    "door",      "fence", "floor",
    "frame", "gate",   "herbalism", "herbalist", "lamp", "lantern", "outcrop", "pillar", "pylon", "roof",  "rock",
    "ruin",  "shield", "sign",   "stair",  "statue", "stone", "tomb",   "tower",     "wall",      "waterfall",
};

// "shurb" is a misspelling that stands in real model names; the firefly words are also insects.
constexpr std::string_view kFoliageWords[] = {
    "algae",     "bamboo",   "banana",   "barley",     "bean",      "bracken",    "bramble",  "branch",
    "briar",     "brush",    "bush",     "cactus",     "canopy",    "carrot",     "cattail",  "clover",
    "clump",     "coconut",  "coral",    "corn",       "crop",      "dead-grass", "dead_grass", "deadgrass",
    "dry-grass", "dry_grass", "drygrass", "fern",      "fernleaf",  "fireflies",  "firefly",  "fireflys",
    "flower",    "frond",    "fungus",   "gourd",      "grapes",    "grass",      "hay",      "hedge",
    "herb",      "hops",     "ivy",      "kelp",       "leaf",      "leaves",     "lettuce",  "lichen",
    "lily",      "melon",    "moss",     "mushroom",   "nettle",    "okra",       "onion",    "palm",
    "pepper",    "pinecone", "potato",   "pumpkin",    "reed",      "root",       "sapling",  "seaweed",
    "seedling",  "shrub",    "shurb",    "sprout",     "squash",    "stalk",      "thorn",    "thistle",
    "toadstool", "tomato",   "turnip",   "underbrush", "vine",      "watermelon", "weed",     "wheat",
};

// Any of these anywhere in the stem marks the model an effect, whatever its vertex and effect
// counts.
constexpr std::string_view kEffectWords[] = {
    "bubbles",    "dustcloud",  "hazardlight", "instancenewportal", "instanceportal", "lavabubble",
    "lavasplash", "lavasteam",  "levelup",     "lightshaft",        "mageportal",     "particleemitter",
    "smokepuff",  "sparkle",    "spotlight",   "volumetriclight",   "wisps",          "worldtreeportal",
};

// Searched in the stem only; the folder tests for birds and bats sit beside their use.
constexpr std::string_view kBirdWords[] = {
    "albatross", "carrionbird", "crane", "crow",    "eagle",   "gull",  "hawk",
    "osprey",    "owl",         "parrot", "pelican", "raven", "seagull", "vulture",
};

// An insect word keeps a model out of foliage, even though the firefly spellings are also foliage
// words.
constexpr std::string_view kInsectWords[] = {
    "butterfly", "dragonflies", "dragonfly", "fireflies", "firefly", "fireflys", "moth",
};

// In the order hasLightWordAtStart tries them.
constexpr std::string_view kLightWords[] = {
    "candle", "flame", "fire", "torch", "lamp", "lantern", "glow", "flare", "brazier", "campfire", "bonfire",
};

// Compared whole and byte for byte, so a texture path matches only in exactly this lower-case,
// backslash form.
constexpr std::string_view kKnownGlowTextures[] = {
    "world\\azeroth\\karazahn\\passivedoodads\\bonfire\\flamelicksmallblue.blp",
    "world\\expansion06\\doodads\\nightelf\\7ne_druid_streetlamp01_light.blp",
    "world\\generic\\human\\passive doodads\\stormwind\\t_vfx_glow01_64.blp",
    "world\\generic\\nightelf\\passive doodads\\magicalimplements\\glow.blp",
    "world\\generic\\nightelf\\passive doodads\\lamps\\glowblue32.blp",
};

// Adding or removing a word breaks this count, so an edit to any table must update it.
static_assert(std::size(kStructureWords) == 32 && std::size(kFoliageWords) == 80 && std::size(kEffectWords) == 18 &&
                  std::size(kBirdWords) == 14 && std::size(kInsectWords) == 7 && std::size(kLightWords) == 11,
              "the keyword tables are fixed lists");

// ASCII only: digits, punctuation and any byte above 127 are not letters, so they all act as word
// boundaries.
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// The characters allowed after a word in endsIn, so "fire_01" and "fire 2" still end in "fire".
bool isTrailer(char c) { return c == ' ' || c == '-' || c == '.' || c == '_' || (c >= '0' && c <= '9'); }

// An empty text contains nothing, not even the empty word.
bool contains(std::string_view text, std::string_view word) {
    return !text.empty() && text.find(word) != std::string_view::npos;
}

template <typename List>
bool containsAny(std::string_view text, const List& words) {
    // Stops at the first word found; the order of the table never changes the answer.
    return std::any_of(std::begin(words), std::end(words), [&](std::string_view w) { return contains(text, w); });
}
// Overload for brace lists such as {"curb", "base"}, because a braced list cannot deduce the
// template's List type.
bool containsAny(std::string_view text, Words words) { return containsAny<Words>(text, words); }

// Calls `accept` with the end of every occurrence of `word` until it says yes.
template <typename Accept>
bool anyOccurrence(std::string_view text, std::string_view word, Accept accept) {
    // Each retry starts one byte past the last start, so overlapping occurrences are all tried: in
    // "aaa", "aa" is tried at 0 and then at 1.
    for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        // `at` is the first byte of the occurrence and the second argument is one past its last
        // byte.
        if (accept(at, at + word.size())) return true;
    }
    return false;
}

// The start of the text counts as a boundary.
bool letterBefore(std::string_view text, size_t at) { return at > 0 && isLetter(text[at - 1]); }
// Past the end of the text there is no letter, so the end also counts as a boundary.
bool letterAt(std::string_view text, size_t at) { return at < text.size() && isLetter(text[at]); }

// Accepts the first occurrence with no letter on either side: "fire" is whole in "big_fire01" but
// not in "campfire" or "fireplace".
bool hasWholeWord(std::string_view text, std::string_view word) {
    return anyOccurrence(text, word,
                         [&](size_t at, size_t end) { return !letterBefore(text, at) && !letterAt(text, end); });
}

// Only the left side must be a boundary: "flamelick" has "flame" at a word start, while "campfire"
// has no "fire" at one.
bool hasWordStart(std::string_view text, std::string_view word) {
    return anyOccurrence(text, word, [&](size_t at, size_t) { return !letterBefore(text, at); });
}

// Also true when `from` is the end of the text, because all_of over an empty range is true.
bool onlyTrailersFrom(std::string_view text, size_t from) {
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), isTrailer);
}

// Any occurrence followed only by trailers qualifies: "torch_off01" ends in "off", but "offering"
// does not.
bool endsIn(std::string_view text, std::string_view word) {
    return anyOccurrence(text, word, [&](size_t, size_t end) { return onlyTrailersFrom(text, end); });
}

// The last occurrence of a word, described by where it ends and how long it is.
struct Hit {
    bool found = false;
    // One past the last byte of the occurrence.
    size_t end = 0;
    // Used only to break ties between hits that end at the same place.
    size_t length = 0;
};

Hit lastHit(std::string_view text, std::string_view word) {
    // An empty text gives no hit, even for an empty word.
    if (text.empty()) return {};
    const size_t at = text.rfind(word);
    if (at == std::string_view::npos) return {};
    // For "tree_rock" and the word "rock", the hit ends at 9 and has length 4.
    return {true, at + word.size(), word.size()};
}

// A hit that ends later wins; on equal ends the longer word.
bool beatsOrEquals(const Hit& a, const Hit& b) { return a.end > b.end || (a.end == b.end && a.length >= b.length); }

// Uses the same order as beatsOrEquals but is strict on length, so an exact tie keeps the hit of
// the earlier table entry.
void takeBetter(Hit& best, const Hit& candidate) {
    if (!candidate.found) return;
    if (!best.found || candidate.end > best.end || (candidate.end == best.end && candidate.length > best.length)) {
        best = candidate;
    }
}

// Keeps, across all words, the last occurrence that ends furthest right. In "fernleaf_bush",
// "bush" ends at 13 and beats "fernleaf", which ends at 8; "fernleaf" had already beaten "leaf" at
// the same end by its length.
template <typename List>
Hit bestHit(std::string_view text, const List& words) {
    Hit best;
    for (std::string_view w : words) takeBetter(best, lastHit(text, w));
    return best;
}

// A hit of a name's own kind counts unless a structure word ends after it (or ends with it and
// is longer): "rock_tree" is a tree, "tree_rock" and "outcrop" are not plants.
bool wins(const Hit& hit, const Hit& structure) {
    // For "outcrop", both "crop" and "outcrop" end at 7, and the foliage hit is shorter (4 against
    // 7), so it loses.
    return hit.found && (!structure.found || beatsOrEquals(hit, structure));
}

// The sizes that the rules test, from the box.
struct Shape {
    bool lowProfile = false;
    bool broad = false;
    bool slender = false;
    bool large = false;
    bool upright = false;
    bool small = false;
    bool smallPlant = false;
};

Shape shapeOf(const std::array<float, 3>& lo, const std::array<float, 3>& hi) {
    const float ex = hi[0] - lo[0];
    const float ey = hi[1] - lo[1];
    // The wider horizontal extent, so a wall measuring 5 by 0.2 counts as 5 wide.
    const float h = std::max(ex, ey);
    float z = hi[2] - lo[2];
    // Also catches NaN, for which !(z > 0) is true; every rule that needs z > 0 then fails.
    if (!(z > 0.0f)) z = 0.0f;
    Shape s;
    // A box 3 wide and 1 tall: 3 > 1.4, 1 > 0.2 and 1 < 2.1, so it is low profile.
    s.lowProfile = z > 0.0f && h > 1.4f && z > 0.2f && z < 0.7f * h;
    // The same 3 by 1 box is broad too (3 > 1.8 and 1 < 1.8); broad drops the ratio test and caps
    // the height at 1.8 instead.
    s.broad = z > 0.0f && h > 1.4f && z > 0.2f && h > 1.8f && z < 1.8f;
    // A post 0.5 wide and 3 tall: 3 > 2.2 and 3 > 0.9, so it is slender.
    s.slender = h > 0.12f && h < 2.0f && z > 2.2f && z > 1.8f * h;
    // Either tall and wide at once, or taller than 8 at any width.
    s.large = (z > 4.0f && h > 6.0f) || z > 8.0f;
    // A crate 1 by 1 by 1 is upright, since 1 > 0.16.
    s.upright = h > 0.6f && h < 6.0f && z > 0.3f && z < 4.0f && z > 0.16f * h;
    s.small = h < 2.0f && z < 2.0f;
    // Lets a plant's footprint reach 3 where `small` stops at 2.
    s.smallPlant = h < 3.0f && z < 2.0f;
    return s;
}

// The fire rule shared by the traits and ambientKindOf. A name that ends in "off" or "out" is an
// unlit fire, which no longer counts as one unless a brazier or cauldron holds it.
struct FireFacts {
    // Being unlit cancels only fireWord; a brazier or a cauldron fire still counts as fire.
    bool unlit = false;
    bool fireWord = false;
    bool brazier = false;
    bool cauldronFire = false;
    bool any() const { return brazier || fireWord || cauldronFire; }
};

FireFacts fireFactsOf(const std::string& stem) {
    FireFacts f;
    // Computed first because fireWord depends on it: "campfire_out" ends in "out" and so has no
    // fire word.
    f.unlit = endsIn(stem, "off") || endsIn(stem, "out");
    f.fireWord = !f.unlit && isFireWord(stem);
    // "brazier_off" is unlit, yet any() stays true through this flag.
    f.brazier = contains(stem, "brazier");
    f.cauldronFire = contains(stem, "cauldronfire");
    return f;
}

AmbientKind fireKind(std::string_view stem) {
    // "small_fire" and "campfire01" give SmallFire, while "bonfire" gives Fire.
    return contains(stem, "small") || contains(stem, "campfire") ? AmbientKind::SmallFire : AmbientKind::Fire;
}

// Turns a bool into the 0 or 1 byte that ModelTraits stores.
uint8_t bit(bool value) { return value ? 1 : 0; }

}  // namespace

std::string assetStem(const std::string& path) {
    // Lower-cases before cutting so that ".M2" is found: "World\\Tree01.M2" becomes "tree01.m2"
    // after the last separator, then "tree01".
    std::string stem = toLower(path);
    const size_t slash = stem.find_last_of("/\\");
    if (slash != std::string::npos) stem.erase(0, slash + 1);
    auto endsWith = [&](std::string_view suffix) {
        return stem.size() >= suffix.size() && std::string_view(stem).substr(stem.size() - suffix.size()) == suffix;
    };
    // Only one suffix is removed: "a.m2.mdx" becomes "a.m2".
    if (stem.size() > 3 && endsWith(".m2")) {
        stem.resize(stem.size() - 3);
    } else if (stem.size() > 4 && (endsWith(".mdx") || endsWith(".blp"))) {
        stem.resize(stem.size() - 4);
    }
    return stem;
}

bool isFireWord(const std::string& stem) {
    // The whole-word test rejects "campfire" and "firepit", so those compounds and "bonfire" are
    // matched as plain substrings below.
    if (hasWholeWord(stem, "fire")) return true;
    return containsAny(stem, {"campfire", "bonfire", "firepit"});
}

ModelTraits classifyModelPath(const std::string& path, const std::array<float, 3>& boundsMin,
                              const std::array<float, 3>& boundsMax, uint64_t vertexCount, uint64_t effectCount) {
    // Nearly every test reads the stem; the full path is used only for the particle-emitter,
    // detail and bird folder tests.
    const std::string stemText = assetStem(path);
    const std::string fullText = toLower(path);
    const std::string_view s = stemText;
    const std::string_view p = fullText;
    const Shape shape = shapeOf(boundsMin, boundsMax);

    const FireFacts fire = fireFactsOf(stemText);
    // "kobold_torch" is a kobold light and therefore not a torch.
    const bool koboldLight = contains(s, "kobold") && containsAny(s, {"candle", "torch", "mine"});
    const bool torch = contains(s, "torch") && !fire.unlit && !koboldLight;
    const Hit forgeHit = lastHit(s, "forge");
    // "forge01" is a forge; "forgehammer" is not, because letters follow the last "forge". Any
    // stem containing "forgelava" is never a forge.
    const bool forge = !contains(s, "forgelava") && forgeHit.found && onlyTrailersFrom(s, forgeHit.end);
    // A beam word stops "lighthouse" and similar stems, which contain "light", from becoming light
    // fixtures.
    const bool beam = containsAny(s, {"beam", "lighthouse", "lightray", "lightshaft", "godray", "sunray"});
    const bool fixtureWord =
        containsAny(s, {"lantern", "lamp", "light", "sconce", "candle", "candelabra", "chandelier"});
    const bool planter = contains(s, "planter");
    // Ground decor becomes stand-on only with a low or broad box, but it always blocks the soft
    // pass-through route.
    const bool groundDecor = planter || containsAny(s, {"curb", "base", "ring", "well"});
    const bool windowPlanter = containsAny(s, {"stormwindplanter", "stormwindwindowplanter"});
    const bool walkway = containsAny(s, {"bridge", "plank", "walkway"});
    const bool statue = containsAny(s, {"statue", "monument", "sculpture"});
    const bool seat = containsAny(s, {"chair", "bench", "stool", "seat", "throne"});
    // A statue is a prop unless it is also a seat.
    const bool prop = (statue && !seat) || containsAny(s, {"crate", "box", "chest", "barrel", "anvil", "mailbox",
                                                           "cauldron", "cannon", "wagon", "cart", "table", "desk"});
    const bool fountain = contains(s, "fountain");
    const bool waterfall = contains(s, "waterfall");
    const bool lampLike = containsAny(s, {"lamp", "lantern", "post", "pole"});

    // Computed once and compared against both the foliage hit and the tree hit.
    const Hit structureHit = bestHit(s, kStructureWords);
    Hit foliageHit = bestHit(s, kFoliageWords);
    // The generic "plant" joins the foliage candidates only when "planter" is absent, since
    // "planter" contains "plant".
    if (!contains(s, "planter")) takeBetter(foliageHit, lastHit(s, "plant"));
    const Hit treeHit = lastHit(s, "tree");
    // A "bed" anywhere blocks both foliage and tree words, so "flowerbed" is neither.
    const bool bed = contains(s, "bed");
    const bool foliageWord = !bed && wins(foliageHit, structureHit);
    const bool treeWord = !bed && wins(treeHit, structureHit);

    const bool insect = containsAny(s, kInsectWords);
    const bool trunk = contains(s, "trunk");
    const bool stump = contains(s, "stump");
    const bool log = contains(s, "log");
    const bool woody = trunk || stump || log;
    const bool teleport = contains(s, "teleport");
    // "tree_big" with a box 10 tall is a large tree; "stump", "log", a winning foliage word or
    // "teleport" rules it out. A bare "trunk" qualifies without a tree word.
    const bool largeTree = (treeWord || trunk) && !stump && !log && !foliageWord && shape.large && !teleport;
    // Every tree word that is neither woody nor large, so a short "tree01" is a small tree and
    // passes through.
    const bool smallTree = treeWord && !woody && !largeTree;
    const bool carpet = containsAny(s, {"carpet", "rug"});
    // Tested on the full path with either separator, because the stem never holds a separator.
    const bool particleFolder = containsAny(p, {"\\particleemitters\\", "/particleemitters/"});
    const bool tank = containsAny(s, {"tonk", "tank"});

    ModelTraits t;
    t.isWalkway = bit(walkway);
    t.isPlanter = bit(planter);
    t.isFountain = bit(fountain);
    t.isStatue = bit(statue);
    // Fountains never count. A walkway or a window planter always does; other ground decor does
    // only with a low or broad box, as with a 3 by 1 "well_base".
    const bool standOn = !fountain && (walkway || windowPlanter || (groundDecor && (shape.lowProfile || shape.broad)));
    t.isStandOn = bit(standOn);
    // Considered only once stand-on is ruled out: a lamp or pole word, or a slender box.
    const bool postLike = !fountain && !standOn && (lampLike || shape.slender);
    t.isPostLike = bit(postLike);
    t.isLargeTree = bit(largeTree);
    // Solid only when no exclusion holds: no ground-decor word, fountain, stand-on, post, large
    // tree, or low or broad box. Named props then qualify; otherwise a statue or upright box
    // qualifies if it has no foliage or small-tree word.
    t.isSolidProp = bit(!containsAny(s, {"curb", "planter", "ring", "well", "base"}) && !fountain && !standOn &&
                        !postLike && !largeTree && !shape.lowProfile && !shape.broad &&
                        (prop || (!foliageWord && !smallTree && (statue || shape.upright))));
    const bool detailDoodad = contains(p, "\\detail\\");
    t.isDetailDoodad = bit(detailDoodad);
    // Three routes: teleporters and models in particle or detail folders; soft things such as
    // foliage, small trees and carpets that are not ground decor; and small boxes not claimed as
    // props, posts or statues. For example, an unnamed 1 by 1 by 1 box passes through.
    t.isPassThrough =
        bit(teleport || particleFolder || detailDoodad ||
            (!standOn && !windowPlanter && !groundDecor && (smallTree || foliageWord || carpet)) ||
            (shape.small && !largeTree && !fountain && !standOn && !windowPlanter && !groundDecor && !prop &&
             !postLike && !statue));
    const bool foliage = (foliageWord || treeWord) && !insect;
    t.isFoliage = bit(foliage);
    // Trees are excluded, so only plants with a small box count.
    t.isSmallFoliage = bit(foliage && !treeWord && shape.smallPlant);

    t.isLava = bit(containsAny(s, {"forgelava", "lavapot", "lavaflow", "lavapool"}));
    const bool portal = containsAny(s, {"instanceportal", "instancenewportal", "portalfx", "spellportal"});
    t.isPortal = bit(portal);
    t.isWaterPlant = bit(containsAny(s, {"cattail", "reed", "bulrush", "seaweed", "kelp", "lilypad", "waterlily"}));
    t.isInsect = bit(insect);
    t.isElven = bit(containsAny(s, {"elf", "elven", "quel"}));
    const bool lightFixture = fixtureWord && !beam;
    t.isLightFixture = bit(lightFixture);
    t.isKoboldLight = bit(koboldLight);
    t.isInvisibleTrap = bit(contains(s, "invisibletrap"));
    t.hasSmoke = bit(contains(s, "smoke"));
    t.isWaterfall = bit(waterfall);
    const bool hasFire = fire.any();
    t.hasFire = bit(hasFire);
    // A fire word not held by a brazier or cauldron, plus one named lamp post that counts without
    // a fire word.
    t.isOpenFire = bit((fire.fireWord && !fire.brazier && !fire.cauldronFire) || contains(s, "taurenlamppost"));
    t.isTorch = bit(torch);
    t.isForge = bit(forge);
    // Named effects and portals always count. "steam" counts with at least one effect, at most 200
    // vertices and no tank word. Otherwise a model needs more than 2 effects and at most 200
    // vertices, and no fire, light, torch, tree or kobold-light claim; a 150-vertex model with 3
    // effects and no such word qualifies.
    t.isEffect = bit(portal || containsAny(s, kEffectWords) || particleFolder ||
                     (contains(s, "steam") && effectCount != 0 && vertexCount <= 200 && !tank) ||
                     (effectCount > 2 && vertexCount <= 200 && !hasFire && !lightFixture && !torch && !treeWord &&
                      !koboldLight));
    // "\\bat\\" and "\\bat." match only a component named exactly bat, not "battle"; "\\bird" also
    // matches "\\birds\\".
    t.isBird = bit(containsAny(s, kBirdWords) || containsAny(p, {"\\bird", "\\bat\\", "\\bat."}));
    t.isLightBeam = bit(containsAny(s, {"lighthousebeam", "lightbeam", "lightray"}));
    t.isLightShaft =
        bit(containsAny(s, {"spotlight", "lighthousebeam", "lightbeam", "lightray", "lightshaft", "godray", "sunray"}));
    t.isMovingPart = bit(containsAny(s, {"transportship_sails", "icebreaker_paddlewheel"}));
    t.isBoat = bit(containsAny(s, {"boat", "canoe"}) && !containsAny(s, {"wreck", "boathouse", "sign", "gate", "vehicle"}));
    t.isFoliageOrChest = bit(foliage || contains(s, "chest"));
    t.isSoftFoliage = bit((foliage || detailDoodad) && !woody);
    // "flagstone" and "flagging" are not flags, and foliage is never cloth.
    t.isCloth = bit(!foliage && ((contains(s, "flag") && !containsAny(s, {"flagstone", "flagging"})) ||
                                 containsAny(s, {"banner", "tapestry", "pennant"})));

    // One kind by priority: fire, then torch, forge, fountain and waterfall. "torch_fire"
    // therefore sounds as Fire.
    if (hasFire) {
        t.ambient = fireKind(s);
    } else if (torch) {
        t.ambient = AmbientKind::Torch;
    } else if (forge) {
        t.ambient = AmbientKind::Forge;
    } else if (fountain) {
        t.ambient = AmbientKind::Fountain;
    } else if (waterfall) {
        t.ambient = AmbientKind::Waterfall;
    }
    return t;
}

AmbientKind ambientKindOf(const std::string& stem) {
    const std::string_view s = stem;
    // Unlike classifyModelPath, the torch and forge checks have no kobold, unlit or word-end
    // rules: "torch_off" is a Torch here but has no ambient kind there.
    if (fireFactsOf(stem).any()) return fireKind(s);
    if (contains(s, "torch")) return AmbientKind::Torch;
    if (contains(s, "forge") && !contains(s, "forgelava")) return AmbientKind::Forge;
    if (contains(s, "fountain")) return AmbientKind::Fountain;
    if (contains(s, "waterfall")) return AmbientKind::Waterfall;
    return AmbientKind::None;
}

bool isInvisibleHelper(const std::string& path) {
    // A case-sensitive substring test on the path as given, with both separators tried for the
    // scale folder.
    return containsAny(path, {"invisibleman", "invisiblestalker", "invisible_stalker", "world\\scale\\", "world/scale/"});
}

TextureRenderHints textureRenderHints(const std::string& texturePath) {
    const std::string_view t = texturePath;
    TextureRenderHints h;
    // An exact match against the whole path, not a substring test.
    h.knownGlowTexture = std::find(std::begin(kKnownGlowTextures), std::end(kKnownGlowTextures), t) !=
                         std::end(kKnownGlowTextures);
    h.glowWord = containsAny(t, {"flare", "glow", "halo", "light"});
    // "t_emberglow" has "ember" at a word start; "remember" does not, because 'm' precedes it.
    h.emberWordStart = hasWordStart(t, "ember") || hasWordStart(t, "fire") || hasWordStart(t, "flame") ||
                       hasWordStart(t, "flamelick");
    h.glowCard = h.knownGlowTexture ||
                 containsAny(t, {"flamelick", "genericglow", "glow", "glowball", "lensflare", "lightbeam", "t_vfx"});
    h.torchWordStart = hasWordStart(t, "fire") || hasWordStart(t, "flame") || hasWordStart(t, "torch");
    h.elvenLight = containsAny(t, {"elf", "lamp", "lantern", "quel", "silvermoon", "thalas"});
    h.lampGlass = t == "dungeons\\textures\\doodads\\stormwindlampglass.blp";
    // Blue words are tested first, so a path containing both "blue" and "red" gets 1.
    if (containsAny(t, {"arcane", "blue", "nightelf"})) {
        h.tint = 1;
    } else if (containsAny(t, {"red", "ruby", "scarlet"})) {
        h.tint = 2;
    }
    // Only paths inside the stars folder are tested, and the test reads only the last component,
    // so folder names never count.
    if (contains(t, "environment\\stars\\")) {
        const size_t slash = t.find_last_of("/\\");
        const std::string_view name = slash == std::string_view::npos ? t : t.substr(slash + 1);
        // "stars01" counts as sky stars, but "starsandclouds01" does not.
        h.skyStars = contains(name, "stars") && !containsAny(name, {"starsandclouds", "starbrightener"});
    }
    return h;
}

bool stemContainsWord(const std::string& path, const std::string& word) {
    // An empty word returns true before the stem is built.
    return word.empty() || contains(assetStem(path), word);
}

bool stemHasWordStart(const std::string& path, const std::string& word) {
    return word.empty() || hasWordStart(assetStem(path), word);
}

bool hasLightWordAtStart(const std::string& path) {
    // Rebuilds the stem once per word tried, up to 11 times, and stops at the first match.
    for (std::string_view word : kLightWords) {
        if (stemHasWordStart(path, std::string(word))) return true;
    }
    return false;
}

}  // namespace varnu::assets

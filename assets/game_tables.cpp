/*
 * Holds the wizard's two fixed tables, the games it can extract and the optional updates laid over
 * an extraction, as function-local statics built on the first call, and looks rows up in them by
 * id. findGame and findUpdate share one linear search that returns a pointer into a static table,
 * so the pointer stays valid for the run. appliesTo decides, per game, whether an update is
 * offered.
 */
#include "assets/game_tables.h"

#include <algorithm>

#include "assets/profile.h"

namespace varnu::assets {

// A linear scan of excludedGames: an empty list means the update is offered for every game, as for
// three of the four rows below.
bool UpdateEntry::appliesTo(const GameEntry& game) const {
    return std::find(excludedGames.begin(), excludedGames.end(), game.id) == excludedGames.end();
}

const std::vector<GameEntry>& games() {
    // Built once on the first call (C++11 makes this initialisation thread-safe) and returned by
    // reference. Each row gives id, name, version, description, expansion folder (equal to the id
    // in every row here) and estimated minutes.
    static const std::vector<GameEntry> table = {
        {"wotlk", "Wrath of the Lich King", "3.3.5a", "What this client targets, and what most private servers run.",
         "wotlk", 8},
        {"cata", "Cataclysm", "4.3.4", "The re-authored old world, with the flying and the changed geography.",
         "cata", 10},
        {"tbc", "The Burning Crusade", "2.4.3", "Outland, and the old world as it was before Cataclysm moved it.",
         "tbc", 6},
        {"classic", "Vanilla", "1.12", "The old world before either expansion touched it.", "classic", 5},
        {"turtle", "Turtle WoW", "1.18.1", "A vanilla client with custom zones and models of its own.", "turtle", 6},
    };
    return table;
}

const std::vector<UpdateEntry>& updates() {
    // Rows follow UpdateEntry's field order: id, title, summary, description, step kind, need, MPQ
    // source game, model categories, minutes and excluded games. Only the Cataclysm update names a
    // source game, and it excludes the cata game itself.
    static const std::vector<UpdateEntry> table = {
        {"sharper", "Sharper foliage", "Crisper trees, bushes and grass.",
         "Every texture of every foliage model, resampled and written as a sidecar beside the original. "
         "Selection is by model rather than by filename, so a trunk sheet comes along with the tree that uses "
         "it. Reversible: the sidecars can be deleted and the originals are never touched.",
         StepKind::Sharpen, Need::None, "", {}, 25, {}},
        {"cata-trees", "Cataclysm's trees and doodads", "The later client's foliage, where it re-authored it.",
         "Cataclysm re-authored the trees the old zones use and left them at the same paths, so they drop "
         "straight in. Stranglethorn's canopy is 156 vertices of crossed planes in 3.3.5 and 897 of leaf cards "
         "in 4.3.4. Needs a Cataclysm installation as well as the one being extracted.",
         StepKind::Import, Need::Cataclysm, "cata", {"world"}, 12, {"cata"}},
        {"legion-models", "Legion's creatures and doodads", "Creature, world and item models from a modern client.",
         "Models from a Legion installation, converted to the format this client reads: the wrapper unwrapped, "
         "the version restamped, and the skins and animations the later format keeps in separate files brought "
         "along. Only where the later model is meaningfully bigger than the one already there, and a model "
         "whose textures cannot be resolved is refused rather than written half-finished.",
         StepKind::Import, Need::LegionOrLater, "", {"creature", "world", "item"}, 18, {}},
        {"legion-characters", "Legion's player character models",
         "The new player models. Nobody has confirmed these on screen yet.",
         "The reasons these were once refused do not survive measurement: Legion's HumanMale has the same "
         "geoset groups as 3.3.5's, has the 1 and 701 it was said to lack, is 7% more vertices rather than "
         "three times, and its bone indices fit this client's format. What is unsettled is whether its body "
         "UVs still match the skins CharSections names. Try it and look - it can be switched off again.",
         StepKind::Import, Need::LegionOrLater, "", {"character"}, 12, {}},
    };
    return table;
}

namespace {

// Shared by both lookups: scans in table order and returns the first row whose id compares equal,
// so a duplicated id would only ever find its first row.
template <typename Row>
const Row* findById(const std::vector<Row>& table, const std::string& id) {
    for (const Row& row : table) {
        if (row.id == id) return &row;
    }
    return nullptr;
}

}  // namespace

// Null when no row matches; the wizard's sections treat that as no recognised game and draw
// nothing.
const GameEntry* findGame(const std::string& id) { return findById(games(), id); }
const UpdateEntry* findUpdate(const std::string& id) { return findById(updates(), id); }

}  // namespace varnu::assets

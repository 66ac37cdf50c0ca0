/*
 * Checks how a plan is built from a game and the ticked updates, and how its needs are judged.
 * buildProfile takes a game entry from findGame and a list of update ids. The tests read back the
 * plan's steps, id, total minutes and needs. They then feed those needs, with three installation
 * facts, to needMet and canBuild, whose optional why string is emptied when everything is met and
 * otherwise holds the first unmet reason. stepOrderLess is checked on its own as the ranking that
 * puts sharpening last.
 */
#include "assets/profile.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace varnu::assets;

namespace {

// Collects the step titles in plan order, so a whole plan's order can be compared in one
// expectation.
std::vector<std::string> titlesOf(const Profile& plan) {
    std::vector<std::string> titles;
    for (const ProfileStep& step : plan.steps) titles.push_back(step.title);
    return titles;
}

// The order here differs from the step order: sharper comes first here and in the id, yet its step
// comes last in the plan.
const std::vector<std::string> kAllUpdates = {"sharper", "cata-trees", "legion-models", "legion-characters"};

}  // namespace

TEST(BuildProfile, PlansFromGameAndTickedUpdates) {
    struct Case {
        const char* game;
        std::vector<std::string> ticked;
        const char* id;
        std::vector<std::string> titles;
        int32_t minutes;
        std::vector<int32_t> needs;
    };
    // The cases show the plan's rules. Updates a game does not take are dropped, as cata-trees is
    // for cata. Duplicates and unknown ids are ignored, as in the tbc case. The id lists updates
    // in one fixed order whatever the ticking order, and needs hold each value once, without
    // Need::None. Minutes add up: wotlk with every update is 75 and with sharper and legion-models
    // is 51, so cata-trees and legion-characters bring 24 together, 12 of it from cata-trees.
    const Case cases[] = {
        {"wotlk", {}, "wotlk", {"Extract Wrath of the Lich King"}, 8, {1}},
        {"wotlk",
         kAllUpdates,
         "wotlk-sharper-cata-trees-legion-models-legion-characters",
         {"Extract Wrath of the Lich King", "Cataclysm's trees and doodads", "Legion's creatures and doodads",
          "Legion's player character models", "Sharper foliage"},
         75,
         {1, 2, 3}},
        {"cata",
         kAllUpdates,
         "cata-sharper-legion-models-legion-characters",
         {"Extract Cataclysm", "Legion's creatures and doodads", "Legion's player character models", "Sharper foliage"},
         65,
         {1, 3}},
        {"tbc",
         {"legion-models", "sharper", "legion-models", "no-such-update"},
         "tbc-sharper-legion-models",
         {"Extract The Burning Crusade", "Legion's creatures and doodads", "Sharper foliage"},
         49,
         {1, 3}},
        {"classic", {"sharper"}, "classic-sharper", {"Extract Vanilla", "Sharper foliage"}, 30, {1}},
        {"wotlk",
         {"sharper", "legion-models"},
         "wotlk-sharper-legion-models",
         {"Extract Wrath of the Lich King", "Legion's creatures and doodads", "Sharper foliage"},
         51,
         {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const GameEntry* game = findGame(c.game);
        ASSERT_NE(game, nullptr);
        // The plan copies name, version, description and expansion straight from the game entry,
        // as the checks below expect.
        const Profile plan = buildProfile(*game, c.ticked);
        EXPECT_EQ(plan.id, c.id);
        EXPECT_EQ(titlesOf(plan), c.titles);
        EXPECT_EQ(plan.totalMinutes(), c.minutes);
        EXPECT_EQ(plan.needs(), c.needs);
        EXPECT_EQ(plan.name, game->name);
        EXPECT_EQ(plan.version, game->version);
        EXPECT_EQ(plan.description, game->description);
        EXPECT_EQ(plan.expansion, game->expansion);
    }
}

TEST(BuildProfile, StepsCarryWhatTheJobReads) {
    const Profile plan = buildProfile(*findGame("wotlk"), {"cata-trees", "legion-models", "sharper"});
    ASSERT_EQ(plan.steps.size(), 4u);
    const ProfileStep& extract = plan.steps[0];
    EXPECT_EQ(extract.kind, StepKind::Extract);
    EXPECT_EQ(extract.need, Need::Game);
    EXPECT_EQ(extract.source, "wotlk");
    EXPECT_EQ(extract.detail,
              "Reads the archives and writes a tree of loose files. Nothing is written into the game install itself.");
    // Extraction carries no categories; each import step lists the categories it brings, as steps
    // 1 and 2 show.
    EXPECT_TRUE(extract.categories.empty());

    const ProfileStep& trees = plan.steps[1];
    EXPECT_EQ(trees.kind, StepKind::Import);
    EXPECT_EQ(trees.need, Need::Cataclysm);
    EXPECT_EQ(trees.source, "cata");
    EXPECT_EQ(trees.categories, std::vector<std::string>{"world"});
    // An import step's detail is its update's own description, the one findUpdate returns.
    EXPECT_EQ(trees.detail, findUpdate("cata-trees")->description);
    EXPECT_EQ(trees.minutes, 12);

    EXPECT_EQ(plan.steps[2].categories, (std::vector<std::string>{"creature", "world", "item"}));
    EXPECT_EQ(plan.steps[3].kind, StepKind::Sharpen);
    EXPECT_EQ(plan.steps[3].need, Need::None);
    // Sharpening needs no installation and reads from no source, so its source is empty.
    EXPECT_EQ(plan.steps[3].source, "");
}

// Sharpening ranks after every other kind and no kind is less than itself; extraction and import
// compare equal both ways, so neither is put before the other.
TEST(StepOrder, OnlySharpeningRanksLater) {
    ProfileStep extract, sharpen, import;
    extract.kind = StepKind::Extract;
    sharpen.kind = StepKind::Sharpen;
    import.kind = StepKind::Import;
    EXPECT_TRUE(stepOrderLess(extract, sharpen));
    EXPECT_TRUE(stepOrderLess(import, sharpen));
    EXPECT_FALSE(stepOrderLess(sharpen, import));
    EXPECT_FALSE(stepOrderLess(sharpen, sharpen));
    EXPECT_FALSE(stepOrderLess(extract, import));
    EXPECT_FALSE(stepOrderLess(import, extract));
}

TEST(Needs, EachNeedLooksAtItsOwnFact) {
    struct Case {
        int32_t need;
        bool gameReady, hasCataclysm, hasLegion;
        bool met;
        const char* why;
    };
    // Need 1 looks only at gameReady, 2 only at hasCataclysm and 3 only at hasLegion; any other
    // value, such as 0, 5 or -1, counts as met. A met need leaves why empty, overwriting the stale
    // text set before each call.
    const Case cases[] = {
        {0, false, false, false, true, ""},
        {5, false, false, false, true, ""},
        {-1, false, false, false, true, ""},
        {1, false, true, true, false, "Point at the game you want to extract first."},
        {1, true, false, false, true, ""},
        {2, false, true, false, true, ""},
        {2, true, false, true, false, "Needs a Cataclysm installation as well."},
        {3, true, true, false, false, "Needs a Legion or later installation as well."},
        {3, false, false, true, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.need);
        std::string why = "stale";
        EXPECT_EQ(needMet(c.need, c.gameReady, c.hasCataclysm, c.hasLegion, &why), c.met);
        EXPECT_EQ(why, c.why);
        // A null why gives the same answer with no message written.
        EXPECT_EQ(needMet(c.need, c.gameReady, c.hasCataclysm, c.hasLegion, nullptr), c.met);
    }
}

TEST(Needs, CanBuildReportsTheFirstUnmetNeed) {
    const Profile everything = buildProfile(*findGame("wotlk"), kAllUpdates);
    const Profile plain = buildProfile(*findGame("wotlk"), {"sharper"});
    struct Case {
        const char* name;
        const Profile& plan;
        bool gameReady, hasCataclysm, hasLegion;
        bool buildable;
        const char* why;
    };
    // Needs are checked in order, so with nothing ready the game message wins even though both
    // second installations are missing too; once the game is ready, the message names whichever
    // second installation is absent.
    const Case cases[] = {
        {"game missing first", everything, false, false, false, false, "Point at the game you want to extract first."},
        {"mpq second", everything, true, true, false, false, "Needs a Legion or later installation as well."},
        {"casc second", everything, true, false, true, false, "Needs a Cataclysm installation as well."},
        {"both second facts true", everything, true, true, true, true, ""},
        {"plain ready", plain, true, false, false, true, ""},
        {"plain not ready", plain, false, true, true, false, "Point at the game you want to extract first."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why = "stale";
        EXPECT_EQ(canBuild(c.plan, c.gameReady, c.hasCataclysm, c.hasLegion, &why), c.buildable);
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(canBuild(c.plan, c.gameReady, c.hasCataclysm, c.hasLegion, nullptr), c.buildable);
    }
    std::string why = "stale";
    // An empty plan has no needs, so it is buildable and why is still cleared.
    EXPECT_TRUE(canBuild(Profile{}, false, false, false, &why));
    EXPECT_EQ(why, "");
}

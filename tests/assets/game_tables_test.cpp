/*
 * Pins the fixed game and update tables: their order, their ids and the exact facts each row
 * carries. Lookups by id must match exactly and return pointers into the one shared table. Ids are
 * unique within each table. Update text is ASCII only. appliesTo excludes exactly one pairing of
 * update and game.
 */
#include "assets/game_tables.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "assets/profile.h"

using namespace varnu::assets;

TEST(GameTables, GamesInOrderWithTheirFacts) {
    const std::vector<GameEntry>& rows = games();
    ASSERT_EQ(rows.size(), 5u);
    struct Expected {
        const char* id;
        const char* name;
        const char* version;
        int32_t minutes;
    };
    // These rows follow the table's order, so a reordered table fails here even when every row is
    // still present.
    const Expected expected[] = {{"wotlk", "Wrath of the Lich King", "3.3.5a", 8},
                                 {"cata", "Cataclysm", "4.3.4", 10},
                                 {"tbc", "The Burning Crusade", "2.4.3", 6},
                                 {"classic", "Vanilla", "1.12", 5},
                                 {"turtle", "Turtle WoW", "1.18.1", 6}};
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(rows[i].id, expected[i].id);
        EXPECT_EQ(rows[i].name, expected[i].name);
        EXPECT_EQ(rows[i].version, expected[i].version);
        // Every game's expansion equals its own id.
        EXPECT_EQ(rows[i].expansion, rows[i].id);
        EXPECT_EQ(rows[i].minutes, expected[i].minutes);
    }
    EXPECT_EQ(rows[0].description, "What this client targets, and what most private servers run.");
    EXPECT_EQ(rows[4].description, "A vanilla client with custom zones and models of its own.");
}

TEST(GameTables, UpdatesInOrderWithTheirFacts) {
    const std::vector<UpdateEntry>& rows = updates();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].id, "sharper");
    EXPECT_EQ(rows[0].kind, StepKind::Sharpen);
    EXPECT_EQ(rows[0].need, Need::None);
    EXPECT_EQ(rows[0].minutes, 25);
    EXPECT_TRUE(rows[0].categories.empty());

    EXPECT_EQ(rows[1].id, "cata-trees");
    EXPECT_EQ(rows[1].title, "Cataclysm's trees and doodads");
    EXPECT_EQ(rows[1].need, Need::Cataclysm);
    EXPECT_EQ(rows[1].sourceGame, "cata");
    EXPECT_EQ(rows[1].categories, std::vector<std::string>{"world"});
    EXPECT_EQ(rows[1].excludedGames, std::vector<std::string>{"cata"});

    EXPECT_EQ(rows[2].id, "legion-models");
    EXPECT_EQ(rows[2].kind, StepKind::Import);
    EXPECT_EQ(rows[2].need, Need::LegionOrLater);
    // Unlike cata-trees, this import names no source game.
    EXPECT_EQ(rows[2].sourceGame, "");
    EXPECT_EQ(rows[2].categories, (std::vector<std::string>{"creature", "world", "item"}));
    EXPECT_EQ(rows[2].minutes, 18);

    EXPECT_EQ(rows[3].id, "legion-characters");
    EXPECT_EQ(rows[3].summary, "The new player models. Nobody has confirmed these on screen yet.");
    EXPECT_EQ(rows[3].categories, std::vector<std::string>{"character"});
    const std::string tail = "Try it and look - it can be switched off again.";
    // Only the ending of this description is pinned, so the text before it can change without
    // failing the test.
    EXPECT_EQ(rows[3].description.substr(rows[3].description.size() - tail.size()), tail);

    for (const UpdateEntry& row : rows) {
        // Each byte is read as unsigned, so any UTF-8 multibyte character gives a value of 0x80 or
        // more and fails, naming the row's id.
        for (unsigned char c : row.title + row.summary + row.description) EXPECT_LT(c, 0x80) << row.id;
    }
}

TEST(GameTables, LookupsCompareIdsExactly) {
    EXPECT_EQ(findGame("wotlk"), &games()[0]);
    EXPECT_EQ(findGame("turtle"), &games()[4]);
    // Upper case, an empty id, a trailing space and a prefix all find nothing. Lookup folds no
    // case, trims nothing and matches no prefixes.
    for (const char* id : {"WOTLK", "", "wotlk ", "wotl"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(findGame(id), nullptr);
    }
    EXPECT_EQ(findUpdate("sharper"), &updates()[0]);
    EXPECT_EQ(findUpdate("legion-characters"), &updates()[3]);
    EXPECT_EQ(findUpdate("sharpest"), nullptr);
}

TEST(GameTables, TablesAreOneObjectWithUniqueIds) {
    // Repeated calls give one address, so pointers from findGame and findUpdate stay comparable
    // with elements of games() and updates().
    EXPECT_EQ(&games(), &games());
    EXPECT_EQ(&updates(), &updates());
    std::set<std::string> gameIds, updateIds;
    for (const GameEntry& g : games()) gameIds.insert(g.id);
    for (const UpdateEntry& u : updates()) updateIds.insert(u.id);
    // A set as large as its table proves that no id appears twice.
    EXPECT_EQ(gameIds.size(), games().size());
    EXPECT_EQ(updateIds.size(), updates().size());
}

TEST(GameTables, OnlyCataTreesSkipsCataclysm) {
    for (const UpdateEntry& update : updates()) {
        for (const GameEntry& game : games()) {
            SCOPED_TRACE(update.id + " on " + game.id);
            // appliesTo holds for every pair except cata-trees on cata, the one game in its
            // excludedGames.
            EXPECT_EQ(update.appliesTo(game), !(update.id == "cata-trees" && game.id == "cata"));
        }
    }
}

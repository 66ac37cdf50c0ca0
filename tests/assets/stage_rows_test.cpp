/*
 * Checks that makeStageRows turns a plan into one row per step, in step order. It marks the rows
 * whose step needs a second installation that is absent. Every row starts not done and not ok, and
 * only the extraction row is required.
 */
#include "assets/stage_rows.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/game_tables.h"

using namespace varnu::assets;

namespace {

// Built once and shared. Its five steps are extraction, cata-trees, the two Legion imports and
// sharpening, which fixes the row indices the cases below rely on.
const Profile& everyUpdateOfWotlk() {
    static const Profile plan =
        buildProfile(*findGame("wotlk"), {"sharper", "cata-trees", "legion-models", "legion-characters"});
    return plan;
}

}  // namespace

TEST(MakeStageRows, OneRowPerStepWithOnlyTheExtractionRequired) {
    const std::vector<StageRow> rows = makeStageRows(everyUpdateOfWotlk(), true, true);
    ASSERT_EQ(rows.size(), 5u);
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].name, everyUpdateOfWotlk().steps[i].title);
        EXPECT_EQ(rows[i].required, i == 0);
        EXPECT_FALSE(rows[i].done);
        EXPECT_FALSE(rows[i].ok);
        EXPECT_FALSE(rows[i].unavailable);
        EXPECT_EQ(rows[i].note, "");
    }
    EXPECT_TRUE(makeStageRows(Profile{}, false, false).empty());
}

TEST(MakeStageRows, MarksStepsWhoseSecondInstallationIsMissing) {
    struct Case {
        const char* name;
        bool hasCataclysm;
        bool hasLegion;
        std::vector<std::string> notes;  // per row; empty: available
    };
    const std::string cata = "no second installation to borrow from";
    const std::string legion = "no later installation to take models from";
    // Row 1 follows hasCataclysm and rows 2 and 3 follow hasLegion; the extraction and sharpening
    // rows stay available in every case.
    const Case cases[] = {
        {"neither", false, false, {"", cata, legion, legion, ""}},
        {"cataclysm only", true, false, {"", "", legion, legion, ""}},
        {"legion only", false, true, {"", cata, "", "", ""}},
        {"both", true, true, {"", "", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<StageRow> rows = makeStageRows(everyUpdateOfWotlk(), c.hasCataclysm, c.hasLegion);
        ASSERT_EQ(rows.size(), c.notes.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].note, c.notes[i]) << i;
            EXPECT_EQ(rows[i].unavailable, !c.notes[i].empty()) << i;
        }
    }
}

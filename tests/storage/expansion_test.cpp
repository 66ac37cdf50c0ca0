/*
 * Checks that detectExpansion names the game a Data folder belongs to from its archive file names,
 * matched without regard to case, and from a Turtle WoW executable in the folder above it. Each
 * case builds a fresh temporary Data folder of empty files and compares the returned tag. An empty
 * string means no game was recognised.
 */
#include "storage/expansion.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

using varnu::detectExpansion;
using varnu::test::TempDir;

TEST(Expansion, DetectsTheGameFromArchiveNames) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::string expected;
    };
    // A client with expansion4 alongside Cataclysm names gets no tag, yet the same client with
    // lichking.mpq is taken as Wrath. Among single-character patch suffixes, 8, B and z mark
    // Turtle here while 2 and 7 do not, and the two-character suffix ab leaves the folder classic.
    const Case cases[] = {
        {"cataclysm expansions", {"expansion1.mpq", "expansion2.mpq", "expansion3.mpq"}, "cata"},
        {"cataclysm art and world", {"art.mpq", "World.MPQ"}, "cata"},
        {"art alone", {"art.mpq", "dbc.mpq"}, "classic"},
        {"later than cataclysm", {"expansion4.mpq", "expansion3.mpq", "art.mpq", "world.mpq"}, ""},
        {"later client with wotlk names", {"expansion4.mpq", "expansion3.mpq", "lichking.mpq"}, "wotlk"},
        {"wrath", {"lichking.mpq", "expansion.mpq", "common.mpq"}, "wotlk"},
        {"burning crusade", {"EXPANSION.MPQ", "common.mpq"}, "tbc"},
        {"patches only", {"patch.mpq", "patch-2.mpq"}, ""},
        {"nothing", {}, ""},
        {"turtle patch letter", {"dbc.mpq", "PATCH-B.MPQ"}, "turtle"},
        {"turtle patch 8", {"terrain.mpq", "patch-8.mpq"}, "turtle"},
        {"turtle patch z", {"dbc.mpq", "patch-z.mpq"}, "turtle"},
        {"classic patches", {"dbc.mpq", "patch-2.mpq", "patch-7.mpq"}, "classic"},
        {"classic terrain only", {"Terrain.mpq", "patch.mpq"}, "classic"},
        {"two-letter suffix", {"dbc.mpq", "patch-ab.mpq"}, "classic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh temporary folder per case keeps one case's archives out of the next case's
        // listing.
        TempDir dir;
        dir.mkdir("Data");
        for (const std::string& file : c.files) dir.write("Data/" + file, std::string());
        EXPECT_EQ(detectExpansion(dir / "Data"), c.expected);
    }
}

// A directory named lichking.mpq is not counted as an archive, so expansion.mpq alone decides tbc.
// A path that does not exist yields the empty tag rather than an error.
TEST(Expansion, FolderNamedLikeAnArchiveDoesNotCount) {
    TempDir dir;
    dir.mkdir("Data/lichking.mpq");
    dir.write("Data/expansion.mpq", std::string());
    EXPECT_EQ(detectExpansion(dir / "Data"), "tbc");
    EXPECT_EQ(detectExpansion(dir / "missing"), "");
}

TEST(Expansion, TurtleExecutableBesideTheDataFolder) {
    TempDir dir;
    // The executable's extension is upper case here, so its name is matched without regard to case
    // as well.
    dir.write("turtlewow.EXE", std::string());
    dir.write("Data/dbc.mpq", std::string());
    EXPECT_EQ(detectExpansion(dir / "Data"), "turtle");
    // With a trailing separator the parent of the path is the Data folder itself, which holds no
    // executable; only a patch name could still tell Turtle WoW.
    EXPECT_EQ(detectExpansion(dir / "Data/"), "classic");
    // Adding a Turtle patch name makes the same trailing-separator path detect Turtle again.
    dir.write("Data/patch-9.mpq", std::string());
    EXPECT_EQ(detectExpansion(dir / "Data/"), "turtle");
}

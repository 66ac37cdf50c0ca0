/*
 * Exercises checkDisplayRows, which looks up a model's display rows (three skin names each),
 * gathers the skins the requested slots name and returns the later install's bytes for those still
 * to import, or a refusal reason. It also exercises removeEarlierImport, which deletes an imported
 * model with its numbered companions. Each Fixture's temporary root stands for the extraction,
 * root/override for the override folder, and the fake source for the later install, recording
 * every read.
 */
#include "updates/display_check.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "tests/support/fake_model_source.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using varnu::assets::checkDisplayRows;
using varnu::assets::CreatureDisplays;
using varnu::assets::DisplayCheck;
using varnu::assets::removeEarlierImport;
using varnu::test::FakeModelSource;
using varnu::test::TempDir;
using Bytes = std::vector<uint8_t>;

namespace {

const std::string kWolf = "creature/wolf/wolf.m2";

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Holds the inputs each check shares; check() always passes the temporary root and its override
// subfolder alongside the display map and source.
struct Fixture {
    TempDir root;
    FakeModelSource source;
    CreatureDisplays displays;

    DisplayCheck check(const std::vector<int32_t>& slots, const std::string& model = kWolf) {
        return checkDisplayRows(displays, source, root.path(), root / "override", model, slots);
    }
};

std::vector<std::string> namesOf(const DisplayCheck& check) {
    std::vector<std::string> names;
    for (const auto& file : check.files) names.push_back(file.name);
    return names;
}

}  // namespace

// Both rows name grey.blp in slot 0, so it must be read once; the expected list is sorted
// byte-wise (a, b, grey) rather than in row order, and the source must be asked in that same
// order.
TEST(CheckDisplayRows, AsksForEachNamedSkinOnceInByteOrder) {
    Fixture f;
    f.displays[kWolf] = {{"creature/wolf/grey.blp", "creature/wolf/b.blp", ""},
                         {"creature/wolf/grey.blp", "creature/wolf/a.blp", ""}};
    for (const char* name : {"creature/wolf/grey.blp", "creature/wolf/a.blp", "creature/wolf/b.blp"}) {
        f.source.add(name, bytesOf(std::string("later ") + name));
    }
    // The mixed-case model name still finds the rows stored under kWolf, so the lookup does not
    // depend on letter case.
    const DisplayCheck check = f.check({0, 1}, "Creature/Wolf/Wolf.m2");
    ASSERT_TRUE(check.ok) << check.reason;
    EXPECT_EQ(check.reason, "");
    const std::vector<std::string> expected{"creature/wolf/a.blp", "creature/wolf/b.blp", "creature/wolf/grey.blp"};
    EXPECT_EQ(namesOf(check), expected);
    std::vector<std::string> asked;
    for (const auto& call : f.source.calls()) asked.push_back(call.path);
    EXPECT_EQ(asked, expected);
    EXPECT_EQ(check.files[0].bytes, bytesOf("later creature/wolf/a.blp"));
}

TEST(CheckDisplayRows, Refusals) {
    struct Case {
        const char* name;
        std::vector<int32_t> slots;
        std::string reason;
    };
    const Case cases[] = {
        {"slot 0 only", {0}, ""},
        {"no slots", {}, ""},
        {"slot 1 left empty by the row", {0, 1}, "it draws a skin a display row leaves empty"},
        {"missing in the later install", {2}, "the later install has no creature/wolf/missing.blp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Slot 0 names a skin the source has, slot 1 is empty and slot 2 names a skin the source
        // lacks, so each case hits one rule.
        f.displays[kWolf] = {{"creature/wolf/grey.blp", "", "creature/wolf/missing.blp"}};
        f.source.add("creature/wolf/grey.blp", bytesOf("repainted"));
        const DisplayCheck check = f.check(c.slots);
        EXPECT_EQ(check.ok, c.reason.empty());
        EXPECT_EQ(check.reason, c.reason);
        // Only an accepted check with at least one slot yields grey.blp; an empty slot list is
        // accepted but gathers nothing.
        EXPECT_EQ(check.files.size(), check.ok && !c.slots.empty() ? 1u : 0u);
    }
    // With no rows at all the refusal wins, even for an empty slot list that would otherwise pass.
    Fixture f;
    EXPECT_EQ(f.check({0}).reason, "no display row names its skins");
    f.displays[kWolf] = {};
    EXPECT_EQ(f.check({}).reason, "no display row names its skins");
}

TEST(CheckDisplayRows, ComparesWithTheExtractedAndTheOverrideSkins) {
    Fixture f;
    f.displays[kWolf] = {{"creature/wolf/a.blp", "creature/wolf/b.blp", "creature/wolf/c.blp"}};
    f.source.add("creature/wolf/a.blp", bytesOf("new a")).add("creature/wolf/b.blp", bytesOf("new b"));
    f.source.add("creature/wolf/c.blp", bytesOf("new c"));
    // a.blp already matches in override and is left out; b.blp differs there and c.blp is nowhere,
    // so both are returned.
    f.root.write("creature/wolf/a.blp", "old a");
    f.root.write("override/creature/wolf/a.blp", "new a");  // already in place
    f.root.write("override/creature/wolf/b.blp", "stale b");

    DisplayCheck check = f.check({0, 1, 2});
    ASSERT_TRUE(check.ok) << check.reason;
    EXPECT_EQ(namesOf(check), (std::vector<std::string>{"creature/wolf/b.blp", "creature/wolf/c.blp"}));

    // Once the extracted c.blp equals the later bytes, the skin is refused rather than skipped.
    f.root.write("creature/wolf/c.blp", "new c");
    check = f.check({0, 1, 2});
    EXPECT_FALSE(check.ok);
    EXPECT_EQ(check.reason, "creature/wolf/c.blp was not repainted for the later mesh");
}

TEST(CheckDisplayRows, NamesThatLeaveTheFoldersAreNeverRead) {
    // Each name climbs out of the folders or is absolute; the source holds it, yet the check must
    // call it missing without reading.
    for (const std::string name : {"creature/../../secret.blp", "/etc/hostname", "creature/wolf/../../../x.blp"}) {
        SCOPED_TRACE(name);
        Fixture f;
        f.displays[kWolf] = {{name, "", ""}};
        f.source.add(name, bytesOf("would be read"));
        const DisplayCheck check = f.check({0});
        EXPECT_FALSE(check.ok);
        EXPECT_EQ(check.reason, "the later install has no " + name);
        EXPECT_TRUE(f.source.calls().empty());
    }
}

TEST(RemoveEarlierImport, RemovesTheModelWithItsNumberedCompanions) {
    TempDir root;
    const std::string folder = root.mkdir("override/creature/wolf");
    // Only the model, stem-plus-digits .skin files and digits-dash-digits .anim files, matched
    // regardless of case, go; wolf.skin, other stems and other extensions stay.
    for (const char* name : {"wolf.m2", "wolf00.skin", "Wolf01.skin", "wolf0004-00.anim", "wolf.blp",
                             "wolfcub00.skin", "wolf.skin", "wolf_old00.skin", "wolf00.txt"}) {
        root.write(std::string("override/creature/wolf/") + name, "x");
    }
    std::vector<std::string> lines;
    uint64_t removed = 0;
    removeEarlierImport(fs::path(folder) / "wolf.m2", removed, [&](const std::string& l) { lines.push_back(l); },
                        kWolf, "because");
    // The count rises once for the model, not once per deleted file.
    EXPECT_EQ(removed, 1u);
    EXPECT_EQ(lines, (std::vector<std::string>{"    removed an earlier import of creature/wolf/wolf.m2: because"}));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"wolf.blp", "wolf.skin", "wolf00.txt", "wolf_old00.skin",
                                              "wolfcub00.skin"}));

    // The model gone already: nothing is touched, counted or logged.
    root.write("override/creature/wolf/wolf00.skin", "x");
    // A null sink is accepted; with the model absent, the recreated wolf00.skin must survive.
    removeEarlierImport(fs::path(folder) / "wolf.m2", removed, nullptr, kWolf, "because");
    EXPECT_EQ(removed, 1u);
    EXPECT_TRUE(fs::exists(fs::path(folder) / "wolf00.skin"));
}

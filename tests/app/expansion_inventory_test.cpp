/*
 * Tests scanExpansions, which reads the game folders under root/expansions into an ExpansionList,
 * and the small text searches it runs over manifest and name files. Also covered are the status
 * lines and folder messages built from each entry, and InventoryCache, which hands back its last
 * scan while the watched paths are unchanged and for kLongestKept at most. makeGame builds a game
 * folder with chosen required folders, and kAllFive names every required folder. The cache tests
 * pass explicit times to scan, so they can age a kept scan without sleeping.
 */
#include "app/expansion_inventory.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/inventory_cache.h"
#include "app/inventory_text.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::TempDir;

namespace {

// A game folder under root/expansions with the given required folders and files.
std::string makeGame(const TempDir& root, const std::string& folder, const std::vector<std::string>& subfolders) {
    // Returns the game folder's path; the required folders are made inside it.
    const std::string game = root.mkdir("expansions/" + folder);
    for (const std::string& sub : subfolders) root.mkdir("expansions/" + folder + "/" + sub);
    return game;
}

// The tbc case shows the missing folders reported in this order.
const std::vector<std::string> kAllFive = {"dbfilesclient", "interface", "world", "character", "creature"};

}  // namespace

TEST(ExpansionInventory, FindsOnlyFoldersAndLinksToFoldersInByteOrder) {
    // An empty root, a root with no "expansions" folder, and a plain file under "expansions" all
    // give no entries.
    EXPECT_TRUE(scanExpansions("").entries.empty());
    TempDir root;
    EXPECT_TRUE(scanExpansions(root.path()).entries.empty());  // no "expansions"
    root.write("expansions/readme.txt", std::string("not a game"));
    EXPECT_TRUE(scanExpansions(root.path()).entries.empty());

    // "Zeta" is listed before the lowercase names because byte order puts capitals first. The link
    // to a folder outside the root is listed under its own name, "linked".
    for (const std::string name : {"wotlk", "turtle", "tbc", "classic", "cata", "Zeta"}) makeGame(root, name, {});
    const std::string elsewhere = root.mkdir("elsewhere");
    fs::create_directory_symlink(elsewhere, root / "expansions/linked");

    const ExpansionList list = scanExpansions(root.path());
    std::vector<std::string> folders;
    for (const ExpansionInfo& e : list.entries) folders.push_back(e.folder);
    EXPECT_EQ(folders, (std::vector<std::string>{"Zeta", "cata", "classic", "linked", "tbc", "turtle", "wotlk"}));
    EXPECT_EQ(list.root, root.path());
    EXPECT_EQ(list.entries[0].path, (fs::path(root.path()) / "expansions" / "Zeta").string());
    ASSERT_NE(list.find("wotlk"), nullptr);
    EXPECT_EQ(list.find("wotlk")->folder, "wotlk");
    // find matches the folder name, not the display name, and returns null when nothing matches.
    EXPECT_EQ(list.find("Wrath"), nullptr);
}

TEST(ExpansionInventory, TextSearchesTakeWhatTheirKeysGive) {
    struct NameCase {
        const char* text;
        const char* name;
    };
    // expansionNameIn takes the "name" value up to the next quote with no escape handling, so
    // `Wr\"ath` gives `Wr\`. A missing key or a value with no quote gives an empty name.
    for (const NameCase& c : std::vector<NameCase>{
             {R"({"name": "Wrath"})", "Wrath"},
             {R"({"id": "wotlk"})", ""},
             {"", ""},
             {R"({"name":"Wr\"ath"})", "Wr\\"},  // no escapes: the value ends at the escaped quote
             {R"({"name": )", ""},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(expansionNameIn(c.text), c.name);
    }
    // The digits after "fileCount" are read as the count. Any other key, or a value that is not a
    // number, gives 0, and a number too large for 64 bits stops at UINT64_MAX.
    EXPECT_EQ(manifestFileCountIn(R"({"version": 1, "fileCount": 123456, "files": [)"), 123456u);
    EXPECT_EQ(manifestFileCountIn(R"({"files": 12})"), 0u);
    EXPECT_EQ(manifestFileCountIn(R"({"fileCount": none})"), 0u);
    EXPECT_EQ(manifestFileCountIn(R"({"fileCount": 99999999999999999999999})"), UINT64_MAX);

    struct LineCase {
        const char* line;
        const char* prefix;
        bool counts;
    };
    // A line counts only when its first quoted string begins with the prefix and ends in lowercase
    // ".dds". The slash in the prefix keeps "wotlk2" out. A path after a key does not count,
    // because the key is the first string. The string needs its closing quote, and ".dds" alone
    // counts.
    for (const LineCase& c : std::vector<LineCase>{
             {R"(  "expansions/wotlk/world/a.dds": 1,)", "expansions/wotlk/", true},
             {R"(  "expansions/wotlk2/a.dds": 1,)", "expansions/wotlk/", false},
             {R"(  "expansions/wotlk/a.DDS": 1,)", "expansions/wotlk/", false},
             {R"(  "expansions/wotlk/a.DDS": 1,)", "", false},
             {R"(  "key": "expansions/wotlk/a.dds",)", "expansions/wotlk/", false},
             {R"(  "textures/tree.dds",)", "", true},
             {R"("a.dd")", "", false},
             {R"(".dds")", "", true},
             {R"(")", "", false},
             {R"("x.dds)", "", false},
         }) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(isDdsEntryLine(c.line, c.prefix), c.counts);
    }
}

TEST(ExpansionInventory, ScanReadsEachGameFolder) {
    TempDir root;
    const std::string wotlk = makeGame(root, "wotlk", kAllFive);
    root.write("expansions/wotlk/expansion.json", std::string(R"({"name": "Wrath"})"));
    root.write("expansions/wotlk/manifest.json", std::string("{\n  \"fileCount\": 1234567,\n"));
    // Of the names written under override, tree.m2.bak does not count, and neither does anything
    // in the linked folder; the expected total is three.
    root.write("expansions/wotlk/override/creature/Tree.M2", std::string("m"));
    root.write("expansions/wotlk/override/deep/er/x.m2", std::string("m"));
    root.write("expansions/wotlk/override/.m2", std::string("m"));
    root.write("expansions/wotlk/override/tree.m2.bak", std::string("m"));
    // A link to a model file counts; a linked folder is not walked into.
    fs::create_symlink(root / "expansions/wotlk/override/creature/Tree.M2", root / "expansions/wotlk/override/link.m2");
    root.write("elsewhere/y.m2", std::string("m"));
    fs::create_directory_symlink(root / "elsewhere", root / "expansions/wotlk/override/linked");
    // The two .dds lines here and the wotlk line in the root's manifest make three; the wotlk2
    // line belongs to another game.
    root.write("expansions/wotlk/override/upscale_manifest.json",
               std::string("{\n\"anything/a.dds\": 1,\n\"b.blp\": 2,\n\"c.dds\": 3\n"));
    root.write("upscale_manifest.json", std::string("\"expansions/wotlk/world/a.dds\"\n\"expansions/wotlk2/b.dds\"\n"));
    // A manifest whose count lies past the first 4096 bytes still marks the folder as built.
    makeGame(root, "tbc", {"interface"});
    // With the count placed past the first 4096 bytes, the folder is still built but its count
    // reads as 0.
    root.write("expansions/tbc/manifest.json", std::string(5000, ' ') + "\"fileCount\": 7");

    const ExpansionList list = scanExpansions(root.path());
    ASSERT_EQ(list.entries.size(), 2u);
    const ExpansionInfo& w = *list.find("wotlk");
    EXPECT_EQ(w.displayName, "Wrath");
    EXPECT_TRUE(w.built);
    EXPECT_EQ(w.fileCount, 1234567u);
    EXPECT_EQ(w.importedModels, 3u);
    EXPECT_EQ(w.sharpenedTextures, 3u);  // two in override, one in the root's manifest
    EXPECT_TRUE(w.missing.empty());
    // Counts are grouped in thousands, and the display name from expansion.json replaces the
    // folder name.
    EXPECT_EQ(expansionStatusLine(w), "Wrath - 1,234,567 files, 3 sharpened textures, 3 imported models");

    const ExpansionInfo& t = *list.find("tbc");
    EXPECT_EQ(t.displayName, "tbc");
    EXPECT_TRUE(t.built);
    EXPECT_EQ(t.fileCount, 0u);
    EXPECT_EQ(t.missing, (std::vector<std::string>{"dbfilesclient", "world", "character", "creature"}));
    EXPECT_TRUE(t.hasContent);
    // The list is usable because wotlk misses none of the required folders, even though tbc misses
    // four.
    EXPECT_TRUE(list.hasUsable());
}

TEST(ExpansionInventory, StatusLinesAndFolderMessages) {
    ExpansionInfo e;
    e.displayName = "Wrath";
    e.built = true;
    e.fileCount = 1234567;
    EXPECT_EQ(expansionStatusLine(e), "Wrath - 1,234,567 files");
    e.sharpenedTextures = 12;
    e.importedModels = 3;
    EXPECT_EQ(expansionStatusLine(e), "Wrath - 1,234,567 files, 12 sharpened textures, 3 imported models");
    e.missing = {"world", "creature"};
    EXPECT_EQ(expansionStatusLine(e),
              "Wrath - 1,234,567 files, 12 sharpened textures, 3 imported models  (missing world, creature)");
    e.built = false;
    e.hasContent = true;
    // Without a finished build, content on disk reads as an unfinished extraction, and no content
    // reads as nothing built.
    EXPECT_EQ(expansionStatusLine(e), "Wrath - an extraction that did not finish");
    e.hasContent = false;
    EXPECT_EQ(expansionStatusLine(e), "Wrath - nothing built for it yet");

    // groupThousands puts a comma every three digits, up to the largest 64-bit value.
    for (const auto& [n, text] : std::vector<std::pair<uint64_t, std::string>>{
             {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {UINT64_MAX, "18,446,744,073,709,551,615"}}) {
        EXPECT_EQ(groupThousands(n), text);
    }

    ExpansionList list;
    list.root = "/out";
    // With no entries, the message points the user at building assets or installing a pack.
    EXPECT_EQ(assetFolderMessage(list),
              "No game assets in /out.  Run varnu_assets to build them from a World of Warcraft installation you own, "
              "or to install a pack somebody sent you.");
    ExpansionInfo incomplete;
    incomplete.displayName = "wotlk";
    incomplete.built = true;
    incomplete.fileCount = 5;
    incomplete.missing = {"world"};
    incomplete.hasContent = true;
    list.entries = {incomplete};
    // An entry missing a required folder makes the list unusable, and the message names it with
    // its status line. Clearing the missing folders leaves no message at all.
    EXPECT_EQ(assetFolderMessage(list), "The assets in /out cannot be used: wotlk - 5 files  (missing world).  Run "
                                        "varnu_assets to finish or rebuild them.");
    list.entries[0].missing.clear();
    EXPECT_EQ(assetFolderMessage(list), "");
}

// ---- Kept inventory ----------------------------------------------------------------------------

TEST(InventoryCache, KeepsTheLastScanWhileItsFoldersAreUnchangedAndForASecondAtMost) {
    // The cache takes the caller's time, so each call below ages the kept scan by the offset
    // passed.
    TempDir root;
    makeGame(root, "wotlk", kAllFive);
    root.write("expansions/wotlk/manifest.json", std::string("{\"fileCount\": 5}"));
    root.write("expansions/wotlk/override/creature/a/a.m2", std::string("m"));
    // Times this close to a scan cannot vouch for it (a second change may share the tick).
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    InventoryCache cache;
    const auto start = InventoryCache::Clock::now();
    EXPECT_EQ(cache.scan(root.path(), start).entries.at(0).importedModels, 1u);

    // A model written into a folder that already existed changes no watched path: the kept
    // inventory stands, until it is a second old.
    root.write("expansions/wotlk/override/creature/a/b.m2", std::string("m"));
    // Half a second is under kLongestKept, so the kept count of 1 stands.
    EXPECT_EQ(cache.scan(root.path(), start + std::chrono::milliseconds(500)).entries.at(0).importedModels, 1u);
    // At exactly kLongestKept the kept scan no longer holds, and the new model is counted.
    EXPECT_EQ(cache.scan(root.path(), start + InventoryCache::kLongestKept).entries.at(0).importedModels, 2u);
    // scanExpansionsNow reads the disk directly and agrees with the fresh scan.
    EXPECT_EQ(scanExpansionsNow(root.path()).entries.at(0).importedModels, 2u);
    // Another root is never answered from the kept one.
    TempDir other;
    const auto later = start + InventoryCache::kLongestKept + std::chrono::milliseconds(1);
    // A different root is scanned afresh, and its empty result shows nothing from the kept root.
    EXPECT_TRUE(cache.scan(other.path(), later).entries.empty());
}

TEST(InventoryCache, AChangeToAWatchedPathIsSeenAtOnce) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> change;
        std::function<bool(const ExpansionList&)> seen;
    };
    // Each case changes one watched path after a first scan and expects the next call, only 1 ms
    // later, to see the change.
    const std::vector<Case> cases = {
        {"a new game folder", [](const TempDir& r) { r.mkdir("expansions/tbc/world"); },
         [](const ExpansionList& l) { return l.entries.size() == 2; }},
        {"the manifest rewritten",
         [](const TempDir& r) { r.write("expansions/wotlk/manifest.json", std::string("{\"fileCount\": 77}")); },
         [](const ExpansionList& l) { return l.entries.at(0).fileCount == 77; }},
        {"a required folder removed", [](const TempDir& r) { fs::remove(r / "expansions/wotlk/creature"); },
         [](const ExpansionList& l) { return l.entries.at(0).missing.size() == 1; }},
        {"a line added to the root's upscale manifest",
         [](const TempDir& r) {
             // Appending keeps the same file but changes its content, and the count goes from one
             // line to two.
             std::ofstream(r / "upscale_manifest.json", std::ios::app) << "\"expansions/wotlk/b.dds\"\n";
         },
         [](const ExpansionList& l) { return l.entries.at(0).sharpenedTextures == 2; }},
        {"the override folder made", [](const TempDir& r) { r.write("expansions/wotlk/override/x.m2", "m"); },
         [](const ExpansionList& l) { return l.entries.at(0).importedModels == 1; }},
        {"the display name changed in place",
         [](const TempDir& r) { std::ofstream(r / "expansions/wotlk/expansion.json") << R"({"name": "Wrath!"})"; },
         [](const ExpansionList& l) { return l.entries.at(0).displayName == "Wrath!"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        makeGame(root, "wotlk", kAllFive);
        root.write("expansions/wotlk/manifest.json", std::string("{\"fileCount\": 5}"));
        root.write("expansions/wotlk/expansion.json", std::string(R"({"name": "Wrath"})"));
        root.write("upscale_manifest.json", std::string("\"expansions/wotlk/a.dds\"\n"));
        // Waits before the first scan, as in the previous test, so the setup's file times cannot
        // be mistaken for a fresh change.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        InventoryCache cache;
        const auto start = InventoryCache::Clock::now();
        ASSERT_FALSE(c.seen(cache.scan(root.path(), start)));
        c.change(root);
        EXPECT_TRUE(c.seen(cache.scan(root.path(), start + std::chrono::milliseconds(1))));
    }
}

TEST(InventoryCache, AFolderJustChangedIsReadAgainOnEveryCall) {
    // How soon after a change a busy machine gets to the scan is not the test's to say. A try
    // counts only when the scan was through within 50 ms of the change, so that the watched
    // folder's time lies well inside the scan's allowance for coarse file times (a tick late at
    // most); a machine too busy for that in one try gets another.
    constexpr int kTries = 20;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        TempDir root;
        makeGame(root, "wotlk", kAllFive);
        InventoryCache cache;
        const auto start = InventoryCache::Clock::now();
        const auto changed = std::chrono::system_clock::now();
        // Creating override right before the scan puts its time too close to the scan to vouch for
        // the result.
        root.write("expansions/wotlk/override/creature/a/a.m2", std::string("m"));  // makes "override"
        const ExpansionList first = cache.scan(root.path(), start);
        // A try slower than 50 ms is thrown away and another is made.
        if (std::chrono::system_clock::now() - changed >= std::chrono::milliseconds(50)) continue;

        EXPECT_EQ(first.entries.at(0).importedModels, 1u);
        root.write("expansions/wotlk/override/creature/a/b.m2", std::string("m"));
        // Unlike in the first cache test, a model added to an existing folder is seen only 1 ms
        // later, because the kept scan could not be trusted to begin with.
        EXPECT_EQ(cache.scan(root.path(), start + std::chrono::milliseconds(1)).entries.at(0).importedModels, 2u);
        return;
    }
    // Reached only when all twenty tries were too slow.
    GTEST_SKIP() << "no scan came within 50 ms of its change in " << kTries << " tries: the machine is too busy";
}

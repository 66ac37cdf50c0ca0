// Archive member names that must not all become files as they stand: names that meet at one
// file, a file and a folder of one name, names StormLib makes up, names that are not text, and
// the manifest's own name.

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/file_bytes.h"
#include "storage/path_case.h"
#include "tests/support/mpq_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"
#include "tests/tools/extraction_run.h"
#include "tools/manifest.h"

namespace fs = std::filesystem;
using varnu::readFileBytes;
using varnu::test::buildOptions;
using varnu::test::hasLine;
using varnu::test::plainOptions;
using varnu::test::filesBelow;
using varnu::test::MpqBuilder;
using varnu::test::runExtraction;
using varnu::test::RunResult;
using varnu::test::TempDir;
using varnu::test::treeSnapshot;
using varnu::tools::Extractor;
using varnu::tools::loadManifest;
using varnu::tools::ManifestMap;

namespace {

using Files = std::map<std::string, std::vector<uint8_t>>;

// Turns text into the byte vector that Files compares against.
std::vector<uint8_t> bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Runs the extraction and checks that the game folder is exactly as it was.
RunResult runOnGame(const std::string& game, const Extractor::Options& options) {
    // The snapshots are compared with EXPECT, not ASSERT, so the run's result is still returned
    // for the caller's own checks.
    const Files before = treeSnapshot(game);
    const RunResult run = runExtraction(options);
    EXPECT_EQ(treeSnapshot(game), before);
    return run;
}

}  // namespace

TEST(ExtractionNames, NamesOfOneFileAndFilesNamedLikeFoldersDecideTheSameEveryRun) {
    TempDir dir;
    // The base holds Dir\Same.txt, a file named Folder, and the folder X. The patch collides with
    // each: two spellings of Dir\Same.txt, a folder named folder, and a file named x.
    const std::string common = MpqBuilder()
                                   .add("Dir\\Same.txt", std::string("base"))
                                   .add("Folder", std::string("a file where the patch has a folder"))
                                   .add("X\\Y.txt", std::string("inside x"))
                                   .write(dir / "game/common.mpq");
    const std::string patch = MpqBuilder()
                                  .add("dir\\.\\same.txt", std::string("patch"))
                                  .add("DIR\\\\same.txt", std::string("patch"))
                                  .add("folder\\Inner.txt", std::string("inner"))
                                  .add("x", std::string("a file where the base has a folder"))
                                  .write(dir / "game/patch.mpq");
    const Files expected = {{"dir/same.txt", bytes("patch")},
                            {"folder/inner.txt", bytes("inner")},
                            {"x/y.txt", bytes("inside x")}};
    // The two runs of 8 threads check that a run with the same count decides the same way again,
    // beside the 1-thread run.
    for (int32_t threads : {1, 8, 8}) {
        SCOPED_TRACE(threads);
        // A fresh output each time, so no earlier tree or manifest can steer the result.
        TempDir output;
        const RunResult run = runOnGame(dir / "game", plainOptions(dir / "game", output.path(), threads));
        ASSERT_TRUE(run.ok) << run.err;
        const std::string out = output / "expansions/wotlk";
        EXPECT_EQ(filesBelow(out), expected);
        const ManifestMap manifest = loadManifest(out + "/manifest.json");
        // Three entries for three files: each collision leaves exactly one entry.
        ASSERT_EQ(manifest.size(), 3u);
        EXPECT_EQ(manifest.count("x\\y.txt"), 1u);
        EXPECT_EQ(manifest.count("folder\\inner.txt"), 1u);
        // The patch's name wins; the entry names the file where it lies.
        const auto same = std::find_if(manifest.begin(), manifest.end(),
                                       [](const auto& item) { return item.second.path == "dir/same.txt"; });
        ASSERT_NE(same, manifest.end());
        // The key keeps one of the patch's two lowercased spellings, dots and empty segment
        // included, while the path collapses them. The test accepts either.
        EXPECT_TRUE(same->first == "dir\\.\\same.txt" || same->first == "dir\\\\same.txt") << same->first;
        // The folder wins over a file of its name, whichever archive has the higher priority.
        const std::string reason = ": a folder of the same name holds other files";
        // Folder is a file in the base, but the patch puts Inner.txt below a folder of that name.
        EXPECT_TRUE(hasLine(run.err, "  Left out Folder from " + common + reason)) << run.err;
        // In the other direction, the patch's file x is left out for the base's folder X.
        EXPECT_TRUE(hasLine(run.err, "  Left out x from " + patch + reason)) << run.err;
    }
}

TEST(ExtractionNames, TheHighestPriorityNameWinsWhicheverListingEndsFirst) {
    // The listings are taken as their children end. Here the patch, which outranks the base,
    // is by far the larger and ends last: its spelling and its bytes must still win, and the
    // folder of the base must still keep the patch's file of its name out.
    TempDir dir;
    MpqBuilder patch;
    // 3000 filler members make the patch's listing far longer than the base's.
    for (int i = 0; i < 3000; ++i) patch.add("Filler\\F" + std::to_string(i) + ".txt", std::string("f"));
    // "Dir\.\SAME.txt" names the same file as the base's "dir\same.txt". "Shadowed" is a file
    // where the base has a folder.
    patch.add("Dir\\.\\SAME.txt", std::string("patch")).add("Shadowed", std::string("a file where the base has a folder"));
    const std::string patchPath = patch.write(dir / "game/patch.mpq");
    MpqBuilder()
        .add("dir\\same.txt", std::string("base"))
        .add("Shadowed\\Inner.txt", std::string("inner"))
        .write(dir / "game/common.mpq");

    const RunResult run = runOnGame(dir / "game", plainOptions(dir / "game", dir / "out", 4));
    ASSERT_TRUE(run.ok) << run.err;
    const std::string out = dir / "out/expansions/wotlk";
    EXPECT_EQ(readFileBytes(out + "/dir/same.txt"), bytes("patch"));
    EXPECT_EQ(readFileBytes(out + "/shadowed/inner.txt"), bytes("inner"));
    const ManifestMap manifest = loadManifest(out + "/manifest.json");
    // 3000 filler files plus dir/same.txt and shadowed/inner.txt make 3002. The file Shadowed is
    // left out.
    EXPECT_EQ(manifest.size(), 3002u);
    // The key is the patch's spelling, lowercased.
    EXPECT_EQ(manifest.count("dir\\.\\same.txt"), 1u);  // the patch's spelling
    EXPECT_TRUE(hasLine(run.err, "  Left out Shadowed from " + patchPath + ": a folder of the same name holds other files"))
        << run.err;
}

TEST(ExtractionNames, UnnamedFilesAreReadFromTheirOwnArchiveOnly) {
    TempDir dir;
    // Both unnamed members sit at position 0 of their archives: StormLib calls both
    // "File00000000.xxx".
    const std::string common =
        MpqBuilder().add("Hidden\\A.txt", std::string("from common")).withoutListfile().write(dir / "game/common.mpq");
    const std::string patch =
        MpqBuilder().add("Hidden\\B.txt", std::string("from patch")).withoutListfile().write(dir / "game/patch.mpq");
    // A named member, so the run has something to extract beside the two unnamed ones.
    MpqBuilder().add("Named.txt", std::string("named")).write(dir / "game/patch-2.mpq");

    const RunResult run = runOnGame(dir / "game", plainOptions(dir / "game", dir / "out", 2));
    ASSERT_TRUE(run.ok) << run.err;
    // Although StormLib gives both unnamed members one made-up name, neither is extracted, and
    // neither stands in for the other.
    EXPECT_EQ(filesBelow(dir / "out/expansions/wotlk"), (Files{{"named.txt", bytes("named")}}));
    // Each archive reports its own count of unnamed members.
    EXPECT_TRUE(hasLine(run.err, "  Left out 1 files without a name in " + common + " (no listfile names them)"));
    EXPECT_TRUE(hasLine(run.err, "  Left out 1 files without a name in " + patch + " (no listfile names them)"));

    // Named by an external listfile, each comes from its own archive.
    Extractor::Options options = plainOptions(dir / "game", dir / "named", 2);
    // A CRLF listfile naming both hidden members. dir.write returns the path it wrote.
    options.listfile = dir.write("names.txt", std::string("Hidden\\A.txt\r\nHidden\\B.txt\r\n"));
    ASSERT_TRUE(runOnGame(dir / "game", options).ok);
    // Once named, each member's bytes come from the archive that holds it.
    EXPECT_EQ(filesBelow(dir / "named/expansions/wotlk"), (Files{{"hidden/a.txt", bytes("from common")},
                                                                 {"hidden/b.txt", bytes("from patch")},
                                                                 {"named.txt", bytes("named")}}));
}

TEST(ExtractionNames, ManifestStaysValidJsonAndOurs) {
    TempDir dir;
    // A name made of valid UTF-8 bytes, with a folder part.
    const std::string utf8 = "\xC3\x9C" "ber\\Stra\xC3\x9F" "e.txt";
    // Quotes and a backslash-split folder, characters JSON must escape in keys and values.
    const std::string quoted = "Say \"Hi\"\\It's.txt";
    const std::string common = MpqBuilder()
                                   .add(utf8, std::string("utf-8"))
                                   .add(quoted, std::string("quoted"))
                                   .add("Esc\x1b[2J.txt", std::string("clears the screen"))
                                   .add("Tab\tName.txt", std::string("a tab"))
                                   .add("Latin\xE9.txt", std::string("not utf-8"))
                                   .add("manifest.json", std::string("{\"fake\": true}"))
                                   .add("MANIFEST.JSON.tmp-1-0", std::string("a temporary name"))
                                   .write(dir / "game/common.mpq");
    const RunResult run = runOnGame(dir / "game", plainOptions(dir / "game", dir / "out", 1));
    ASSERT_TRUE(run.ok) << run.err;
    const std::string out = dir / "out/expansions/wotlk";
    // Only the two valid text names come out. The quoted name's backslash becomes a folder.
    EXPECT_EQ(filesBelow(out), (Files{{"\xC3\x9C" "ber/stra\xC3\x9F" "e.txt", bytes("utf-8")},
                                      {"say \"hi\"/it's.txt", bytes("quoted")}}));

    const std::string notText = ": the name is not UTF-8 text without control characters";
    const std::string ours = ": manifest.json is the extraction's own record";
    // Control and non-UTF-8 bytes are shown as lowercase \xNN in the log, never written raw.
    for (const std::string& line :
         {"  Left out Esc\\x1b[2J.txt from " + common + notText, "  Left out Tab\\x09Name.txt from " + common + notText,
          "  Left out Latin\\xe9.txt from " + common + notText, "  Left out manifest.json from " + common + ours,
          "  Left out MANIFEST.JSON.tmp-1-0 from " + common + ours}) {
        EXPECT_TRUE(hasLine(run.err, line)) << line;
    }
    // The raw escape byte must reach neither stream, so printing a name cannot act on a terminal.
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);

    // A JSON reader takes the manifest, and it holds the two names byte for byte.
    const nlohmann::json manifest = nlohmann::json::parse(readFileBytes(out + "/manifest.json"));
    EXPECT_EQ(manifest.at("fileCount"), 2);
    // Entries are keyed by the normalized member name, and "p" holds the output path.
    EXPECT_EQ(manifest.at("entries").at(varnu::normalizeArchivePath(utf8)).at("p"), "\xC3\x9C" "ber/stra\xC3\x9F" "e.txt");
    EXPECT_EQ(manifest.at("entries").at(varnu::normalizeArchivePath(quoted)).at("p"), "say \"hi\"/it's.txt");
}

TEST(ExtractionNames, NoMemberMakesAFolderOfTheManifest) {
    // A folder named like the manifest or its temporary file would make every later write of the
    // manifest fail; names elsewhere or merely alike are files like any other.
    TempDir dir;
    // The first four would each make a folder named like the manifest or its temporary file. A
    // forward slash, a leading ".", any case, and a bare ".tmp" all count.
    const std::string common = MpqBuilder()
                                   .add("manifest.json\\inner.txt", std::string("a"))
                                   .add("MANIFEST.JSON/Upper.txt", std::string("b"))
                                   .add(".\\Manifest.Json.TMP-7-0\\x.txt", std::string("c"))
                                   .add("manifest.json.tmp\\y.txt", std::string("d"))
                                   .add("manifest.jsonx\\kept.txt", std::string("kept"))
                                   .add("Sub\\manifest.json", std::string("kept too"))
                                   .write(dir / "game/common.mpq");
    const std::string out = dir / "out/expansions/wotlk";
    // The second run goes over the first's tree: the manifest must still be written where it lies.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const RunResult result = runOnGame(dir / "game", plainOptions(dir / "game", dir / "out"));
        ASSERT_TRUE(result.ok) << result.err;
        const std::string ours = ": manifest.json is the extraction's own record";
        for (const char* name : {"manifest.json\\inner.txt", "MANIFEST.JSON/Upper.txt",
                                 ".\\Manifest.Json.TMP-7-0\\x.txt", "manifest.json.tmp\\y.txt"}) {
            EXPECT_TRUE(hasLine(result.err, "  Left out " + std::string(name) + " from " + common + ours)) << name;
        }
        EXPECT_EQ(filesBelow(out), (Files{{"manifest.jsonx/kept.txt", bytes("kept")},
                                          {"sub/manifest.json", bytes("kept too")}}));
        // At the top, the manifest is a regular file, never a folder made by a member.
        EXPECT_TRUE(fs::is_regular_file(out + "/manifest.json"));
        EXPECT_EQ(loadManifest(out + "/manifest.json").size(), 2u);
    }
}

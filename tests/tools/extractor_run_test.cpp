/*
 * Runs whole extractions over a generated game folder through runExtraction and checks what comes
 * out: the console transcript, the counts returned to the caller, the files on disk, and the
 * written manifest against one rebuilt from the fixture's expected files. Tests cover clamping of
 * the thread count and writing without the per-expansion layout. Others cover merging with an
 * existing manifest and dropping its invalid entries, the delta filter against a reference
 * manifest, and progress callbacks. The helpers fix the varying timing line, compare stderr lines
 * regardless of order, build expected or reference manifests and list folder contents.
 */
#include "tools/extractor.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/file_bytes.h"
#include "storage/path_case.h"
#include "tests/support/mpq_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/extraction_run.h"
#include "tools/crc32.h"
#include "tools/manifest.h"

namespace fs = std::filesystem;
using varnu::readFileBytes;
using varnu::test::buildOptions;
using varnu::test::filesBelow;
using varnu::test::MpqBuilder;
using varnu::test::MpqGameFolder;
using varnu::test::quoted;
using varnu::test::runExtraction;
using varnu::test::RunResult;
using varnu::test::TempDir;
using varnu::test::writeWotlkGameFolder;
using varnu::tools::Extractor;
using varnu::tools::loadManifest;
using varnu::tools::ManifestEntry;
using varnu::tools::ManifestMap;
using varnu::tools::writeManifest;

namespace {

// The closing line's time varies; it is checked for its form and then written as 0m 0s.
std::string withFixedTime(const std::string& out) {
    // Anchored at the end of the text, so only the final summary line is rewritten; static, so the
    // pattern is compiled once.
    static const std::regex kDone("Done in [0-9]+m [0-9]+s\n$");
    return std::regex_replace(out, kDone, "Done in 0m 0s\n");
}

// Sorting makes the comparison independent of which worker printed a line first; a trailing
// newline adds no empty line, because getline stops at end of input.
std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The manifest an extraction of the fixture must hold.
ManifestMap expectedManifest(const MpqGameFolder& game) {
    ManifestMap map;
    for (const auto& [relative, bytes] : game.expectedFiles) {
        // at() throws if a fixture file has no key, so a gap in the fixture fails the test instead
        // of producing a wrong key.
        const std::string& key = game.expectedKeys.at(relative);
        map[key] = ManifestEntry{key, relative, bytes.size(),
                                 varnu::tools::crc32Of(bytes.data(), static_cast<uint32_t>(bytes.size()))};
    }
    return map;
}

void expectSameManifest(const ManifestMap& actual, const ManifestMap& expected) {
    // Equal sizes plus every expected key being found means the two key sets are equal.
    ASSERT_EQ(actual.size(), expected.size());
    for (const auto& [key, entry] : expected) {
        SCOPED_TRACE(key);
        const auto found = actual.find(key);
        ASSERT_NE(found, actual.end());
        EXPECT_EQ(found->second.path, entry.path);
        EXPECT_EQ(found->second.size, entry.size);
        EXPECT_EQ(found->second.crc32, entry.crc32);
    }
}

// A reference manifest that lists every file of the fixture.
bool writeReferenceOfEverything(const MpqGameFolder& game, const std::string& path) {
    std::vector<ManifestEntry> everything;
    // Path, size and CRC are placeholders ("x", 1, 1); only the normalised key is needed for a
    // file to count as already in the reference.
    for (const std::string& name : game.enumeratedNames) everything.push_back({varnu::normalizeArchivePath(name), "x", 1, 1});
    return writeManifest(path, ".", "wotlk", everything);
}

std::vector<std::string> topLevelNames(const std::string& folder) {
    std::vector<std::string> names;
    // The directory iterator gives no order, so the names are sorted before comparison.
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(ExtractorRun, WholeTranscriptOfASmallRun) {
    TempDir dir;
    const MpqGameFolder game = writeWotlkGameFolder(dir / "game");
    // Removed first, so the later check that it does not exist reflects this run and not a
    // leftover file.
    fs::remove("/tmp/varnu-hostile-rooted.txt");
    const std::string out = dir / "out/expansions/wotlk";
    const RunResult run = runExtraction(buildOptions(game.root, dir / "out"));
    ASSERT_TRUE(run.ok) << run.err;

    EXPECT_NE(std::regex_search(run.out, std::regex("Done in [0-9]+m [0-9]+s\n$")), false) << run.out;
    // The listing appears twice in the expected transcript: once when archives are enumerated and
    // again before extraction.
    const std::string listing = "Reading archives from " + game.dataDir + "\nUsing locale archives: enUS\n";
    // The 13 enumerated files split into 9 extracted + 1 skipped + 3 failed.
    EXPECT_EQ(withFixedTime(run.out), listing + "Found 4 MPQ archives\nEnumerated 13 unique files\n" + listing +
                                          "Extracting 13 files using 1 threads...\n"
                                          "\n  Extracted 9 files (0 MB), 1 skipped, 3 failed\n"
                                          "Wrote manifest: " + quoted(out + "/manifest.json") + " (9 entries)\n"
                                          "Done in 0m 0s\n");
    // The same counts for a caller that reports them itself; the hostile names among the failed.
    const varnu::tools::ExtractionCounts& counts = run.counts;
    // All three failures are refusals: the refused count equals the failed count.
    EXPECT_EQ((std::vector<uint64_t>{counts.files, counts.extracted, counts.skipped, counts.failed, counts.refused}),
              (std::vector<uint64_t>{13, 9, 1, 3, 3}));
    // The hostile names are refused, each named as the target it would have been.
    const std::string reason = ": the name leads out of the output folder\n";
    // Each refused name is joined to the output folder as given, so the rooted one shows a double
    // slash in the reported target.
    EXPECT_EQ(sortedLines(run.err), sortedLines("  FAILED write: " + quoted(out + "/../../../escaped.txt") + reason +
                                                "  FAILED write: " + quoted(out + "/interface/../../../../climbed.txt") +
                                                reason + "  FAILED write: " +
                                                quoted(out + "//tmp/varnu-hostile-rooted.txt") + reason));

    // The patch's copies win, the zero-byte icon is skipped, names are lower case with "/".
    EXPECT_EQ(filesBelow(out), game.expectedFiles);
    // The content must be the patch archive's copy of the tile, not the base archive's.
    EXPECT_EQ(readFileBytes(out + "/world/maps/azeroth/azeroth_32_48.adt"),
              std::vector<uint8_t>({'p', 'a', 't', 'c', 'h', 'e', 'd', ' ', 't', 'e', 'r', 'r', 'a', 'i', 'n', ' ',
                                    't', 'i', 'l', 'e'}));
    EXPECT_FALSE(fs::exists(out + "/interface/icons/inv_misc_questionmark.blp"));
    expectSameManifest(loadManifest(out + "/manifest.json"), expectedManifest(game));

    // Nothing was written outside the output folder.
    EXPECT_EQ(topLevelNames(dir.path()), (std::vector<std::string>{"game", "out"}));
    EXPECT_EQ(topLevelNames(dir / "out"), std::vector<std::string>{"expansions"});
    EXPECT_FALSE(fs::exists("/tmp/varnu-hostile-rooted.txt"));
}

TEST(ExtractorRun, ThreadCountDoesNotChangeTheResult) {
    TempDir dir;
    const MpqGameFolder game = writeWotlkGameFolder(dir / "game");
    const unsigned hardware = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0; the expected automatic count then falls back to 4.
    const unsigned automatic = hardware == 0 ? 4 : hardware;
    // A count beyond four workers a core is held there.
    const std::pair<int32_t, unsigned> cases[] = {
        {1, 1}, {3, 3}, {64, std::min(64u, 4 * automatic)}, {100000, 4 * automatic}, {0, automatic}, {-2, automatic}};
    // 1 and 3 are used as given, 64 and 100000 are capped at four per core, and 0 or a negative
    // value mean automatic; on 8 cores, for example, 100000 becomes 32 and 64 becomes min(64, 32)
    // = 32.
    for (const auto& [threads, expected] : cases) {
        SCOPED_TRACE(threads);
        TempDir output;
        Extractor::Options options = buildOptions(game.dataDir, output.path());
        options.threads = threads;
        const RunResult run = runExtraction(options);
        ASSERT_TRUE(run.ok);
        EXPECT_NE(run.out.find("Extracting 13 files using " + std::to_string(expected) + " threads...\n"),
                  std::string::npos);
        // The files and the manifest must be identical whatever the thread count.
        EXPECT_EQ(filesBelow(output / "expansions/wotlk"), game.expectedFiles);
        expectSameManifest(loadManifest(output / "expansions/wotlk/manifest.json"), expectedManifest(game));
    }
}

TEST(ExtractorRun, WritesIntoTheOutputFolderItselfWithoutTheLayout) {
    TempDir dir;
    const MpqGameFolder game = writeWotlkGameFolder(dir / "game");
    Extractor::Options options = buildOptions(game.dataDir, dir / "flat");
    // Without the layout, no expansions/wotlk level is added under dir/flat.
    options.perExpansionLayout = false;
    options.includePatterns = {"creature\\"};
    ASSERT_TRUE(runExtraction(options).ok);
    // The creature pattern selects the rabbit model and its skin, giving 2 entries.
    EXPECT_EQ(loadManifest(dir / "flat/manifest.json").size(), 2u);
    EXPECT_TRUE(fs::exists(dir / "flat/creature/rabbit/rabbit.m2"));
}

TEST(ExtractorRun, SecondRunMergesWithTheManifest) {
    TempDir dir;
    const MpqGameFolder game = writeWotlkGameFolder(dir / "game");
    const std::string out = dir / "out/expansions/wotlk";
    fs::create_directories(out);
    // Seeds one key the run will rewrite, with a wrong size and CRC of 1, and one key the run
    // never touches.
    ASSERT_TRUE(writeManifest(out + "/manifest.json", ".", "wotlk",
                              {{"creature\\rabbit\\rabbit.m2", "creature/rabbit/rabbit.m2", 1, 1},
                               {"old\\gone.txt", "old/gone.txt", 5, 5}}));
    Extractor::Options options = buildOptions(game.dataDir, dir / "out");
    options.includePatterns = {"creature\\"};
    const RunResult run = runExtraction(options);
    ASSERT_TRUE(run.ok);
    // 3 = the two rabbit files of this run + old\gone.txt carried over; the stale rabbit.m2 entry
    // is replaced, not duplicated.
    EXPECT_NE(run.out.find("Merged with existing manifest (3 total entries)\nWrote manifest: " +
                           quoted(out + "/manifest.json") + " (3 entries)\n"),
              std::string::npos);

    ManifestMap expected = expectedManifest(game);
    // old\gone.txt survives the merge even though no such file exists.
    ManifestMap kept = {{"creature\\rabbit\\rabbit.m2", expected.at("creature\\rabbit\\rabbit.m2")},
                        {"creature\\rabbit\\rabbit00.skin", expected.at("creature\\rabbit\\rabbit00.skin")},
                        {"old\\gone.txt", {"old\\gone.txt", "old/gone.txt", 5, 5}}};
    expectSameManifest(loadManifest(out + "/manifest.json"), kept);

    // A manifest that yields no entry is replaced without a merge.
    std::filesystem::remove(out + "/manifest.json");
    // Text that yields no entries, so the run writes only its own two entries.
    std::ofstream(out + "/manifest.json") << "not a manifest\n";
    const RunResult again = runExtraction(options);
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.out.find("Merged"), std::string::npos);
    EXPECT_EQ(loadManifest(out + "/manifest.json").size(), 2u);
}

TEST(ExtractorRun, AnEarlierManifestIsOutsideInput) {
    // Entries whose key or path could not be a file of the extraction are not carried over: the
    // new manifest stays JSON and names nothing outside the output folder.
    TempDir dir;
    const MpqGameFolder game = writeWotlkGameFolder(dir / "game");
    const std::string out = dir / "out/expansions/wotlk";
    fs::create_directories(out);
    // Builds one raw entry line in the manifest's on-disk form, with the keys p, s and h.
    const auto line = [](const std::string& key, const std::string& path) {
        return "    \"" + key + "\": {\"p\": \"" + path + "\", \"s\": 5, \"h\": \"00000005\"},\n";
    };
    // Raw bytes reach the loader unchanged: an embedded NUL, an escape sequence, a lone non-UTF-8
    // byte, paths with "..", an absolute path, a path below manifest.json and an empty path. The
    // doubled backslashes are JSON escapes for one backslash.
    std::ofstream(out + "/manifest.json", std::ios::binary)
        << "{\n  \"entries\": {\n"
        << line("old\\\\kept.txt", "old/kept.txt") << line(std::string("nul\0key.txt", 11), "nulkey.txt")
        << line("esc\x1b[2J.txt", "esc.txt") << line("latin\xe9.txt", "latin.txt")
        << line("passwd", "../../../etc/passwd") << line("rooted", "/etc/rooted")
        << line("..\\\\..\\\\up.txt", "up.txt") << line("manifest.json\\\\x.txt", "manifest.json/x.txt")
        << line("nopath.txt", "") << "  }\n}\n";

    Extractor::Options options = buildOptions(game.dataDir, dir / "out");
    options.includePatterns = {"creature\\"};
    const RunResult run = runExtraction(options);
    ASSERT_TRUE(run.ok) << run.err;
    // 8 of the 9 lines are dropped; old\kept.txt and the two rabbit files give 3 entries.
    EXPECT_EQ(run.err, "Dropped 8 entries of the existing manifest whose key or path is not a valid output path\n");
    EXPECT_NE(run.out.find("Merged with existing manifest (3 total entries)\n"), std::string::npos);

    // Parsed with nlohmann::json to show that the rewritten file is still valid JSON.
    const nlohmann::json manifest = nlohmann::json::parse(readFileBytes(out + "/manifest.json"));
    EXPECT_EQ(manifest.at("fileCount"), 3);
    EXPECT_EQ(manifest.at("entries").at("old\\kept.txt").at("p"), "old/kept.txt");
    EXPECT_EQ(loadManifest(out + "/manifest.json").size(), 3u);
}

TEST(ExtractorRun, DeltaFilter) {
    TempDir dir;
    const MpqGameFolder game = writeWotlkGameFolder(dir / "game");
    ASSERT_TRUE(writeReferenceOfEverything(game, dir / "all.json"));
    ASSERT_TRUE(writeManifest(dir / "rabbit.json", ".", "wotlk",
                              {{"creature\\rabbit\\rabbit.m2", "creature/rabbit/rabbit.m2", 1, 1}}));

    // Everything already there: nothing to extract, nothing created.
    Extractor::Options options = buildOptions(game.dataDir, dir / "out");
    options.referenceManifest = dir / "all.json";
    RunResult run = runExtraction(options);
    // Filtering down to zero files is a failed run, and it creates no output folder.
    EXPECT_FALSE(run.ok);
    EXPECT_NE(run.out.find("Delta filter: 13 -> 0 files (13 already in reference)\n"), std::string::npos);
    EXPECT_EQ(run.err, "No files to extract\n");
    EXPECT_FALSE(fs::exists(dir / "out"));

    options.referenceManifest = dir / "rabbit.json";
    run = runExtraction(options);
    EXPECT_TRUE(run.ok);
    // 13 -> 12, because only rabbit.m2 is listed in this reference.
    EXPECT_NE(run.out.find("Delta filter: 13 -> 12 files (1 already in reference)\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "out/expansions/wotlk/creature/rabbit/rabbit.m2"));
    // The usual 9 manifest entries minus rabbit.m2.
    EXPECT_EQ(loadManifest(dir / "out/expansions/wotlk/manifest.json").size(), 8u);

    // A reference that cannot be read filters nothing.
    options.referenceManifest = dir / "missing.json";
    run = runExtraction(options);
    EXPECT_TRUE(run.ok);
    // rfind at position 0 checks that the warning begins stderr.
    EXPECT_EQ(run.err.rfind("Warning: reference manifest is empty or failed to load\n", 0), 0u) << run.err;
    EXPECT_NE(run.out.find("Extracting 13 files"), std::string::npos);
}

TEST(ExtractorRun, DeltaFilterRemovingEverythingLeavesTheManifestAlone) {
    TempDir dir;
    const MpqGameFolder game = writeWotlkGameFolder(dir / "game");
    Extractor::Options options = buildOptions(game.dataDir, dir / "out");
    ASSERT_TRUE(runExtraction(options).ok);
    const std::string manifest = dir / "out/expansions/wotlk/manifest.json";
    const std::vector<uint8_t> before = readFileBytes(manifest);

    ASSERT_TRUE(writeReferenceOfEverything(game, dir / "all.json"));
    options.referenceManifest = dir / "all.json";
    // The failed run must neither rewrite nor remove the manifest of the first run.
    EXPECT_FALSE(runExtraction(options).ok);
    EXPECT_EQ(readFileBytes(manifest), before);
}

TEST(ExtractorRun, ProgressEndsWithTotalAndTotal) {
    // Several workers stay below 1000 files: their progress lines would share the capture buffer.
    const std::pair<int32_t, uint64_t> cases[] = {{1, 1000}, {4, 300}};
    for (const auto& [threads, files] : cases) {
        SCOPED_TRACE(threads);
        TempDir dir;
        MpqBuilder archive;
        for (uint64_t i = 0; i < files; ++i) archive.add("Files\\F" + std::to_string(i) + ".txt", "file " + std::to_string(i));
        archive.write(dir / "game/common.mpq");
        std::mutex lock;
        std::vector<std::pair<uint64_t, uint64_t>> calls;
        Extractor::Options options = buildOptions(dir / "game", dir / "out");
        options.locale = "enUS";
        options.threads = threads;
        // Called from worker threads, so each call is appended under the mutex.
        options.progress = [&](uint64_t done, uint64_t total) {
            std::lock_guard<std::mutex> guard(lock);
            calls.emplace_back(done, total);
        };
        const RunResult run = runExtraction(options);
        ASSERT_TRUE(run.ok);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), std::make_pair(files, files));
        for (const auto& [done, total] : calls) {
            EXPECT_EQ(total, files);
            // Reports come every 128 files, plus once at the end.
            EXPECT_TRUE(done % 128 == 0 || done == files) << done;
        }
        if (threads == 1) {
            std::vector<std::pair<uint64_t, uint64_t>> expected;
            // For 1000 files: 128, 256, ..., 896, then 1000.
            for (uint64_t done = 128; done < files; done += 128) expected.emplace_back(done, files);
            expected.emplace_back(files, files);
            EXPECT_EQ(calls, expected);
            // The progress line overwrites itself; the summary starts on a line of its own.
            EXPECT_NE(run.out.find("threads...\n\r  Extracted 1000 / 1000 files...\n  Extracted 1000 files"),
                      std::string::npos);
        }
    }
}

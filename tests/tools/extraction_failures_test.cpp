/*
 * Runs whole extractions against archives and folders broken in set ways, and checks the exact
 * stderr and stdout text, whether the run succeeds, and what lands in the output tree and its
 * manifest. Most cases go through runExtraction, which returns ok, out and err. Cases that need
 * file modes or a file-size limit run Extractor::run in a child process, as another user or under
 * a size limit. The child captures both streams itself and reports through its return code, 0
 * meaning every check held, which the parent then expects.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "core/byte_reader.h"
#include "core/file_bytes.h"
#include "tests/support/mpq_builder.h"
#include "tests/support/mpq_edit.h"
#include "tests/support/mpq_game_folder.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/extraction_run.h"
#include "tools/manifest.h"

namespace fs = std::filesystem;
using varnu::readFileBytes;
using varnu::test::buildOptions;
using varnu::test::filesBelow;
using varnu::test::hasLine;
using varnu::test::countOf;
using varnu::test::plainOptions;
using varnu::test::MpqBuilder;
using varnu::test::quoted;
using varnu::test::runExtraction;
using varnu::test::RunResult;
using varnu::test::StreamCapture;
using varnu::test::TempDir;
using varnu::tools::Extractor;
using varnu::tools::loadManifest;
using varnu::tools::writeManifest;

namespace {

// Opens every expected stderr in the folder tests, since none of their folders has a locale folder
// beside the archives.
std::string noLocaleWarning(const std::string& folder) {
    return "Warning: no locale folder beside the archives in " + folder +
           " - DBFilesClient and Interface come from the locale archives, so an extraction without one is missing "
           "both.\n";
}

// Closes the report for a folder that lists contents but holds no archives; an empty or unreadable
// folder gets kUnreadable instead.
const std::string kAdvice =
    "  Point this at the folder holding the .mpq archives - the Data folder of a World of Warcraft installation, "
    "or the folder that has Data inside it. If the game is still in a .zip or an installer, unpack it first.\n";
const std::string kUnreadable = "  That folder is empty or cannot be read.\n";

// An archive of `good` small files and `failing` names that climb one level out of the output
// folder (into the test's own folder, were they ever written).
void writeMixedArchive(const std::string& path, int good, int failing) {
    MpqBuilder archive;
    for (int i = 0; i < good; ++i) archive.add("Good\\G" + std::to_string(i) + ".txt", "good " + std::to_string(i));
    // Each failing name begins with "..\\", so it folds to "../failN.txt", one level above the
    // output folder, and the target check refuses to write it.
    for (int i = 0; i < failing; ++i) archive.add("..\\Fail" + std::to_string(i) + ".txt", std::string("bad"));
    archive.write(path);
}

}  // namespace

TEST(ExtractionFailures, ReportsAFolderWithoutArchives) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        std::string report;
    };
    // The data folder is always "game". In the missing-folder case only elsewhere.txt is created,
    // so "game" does not exist and reads as unreadable.
    const Case cases[] = {
        {"empty folder", {}, {"game"}, kUnreadable},
        {"missing folder", {"elsewhere.txt"}, {}, kUnreadable},  // the data folder itself is "game"
        {"only a Data folder without archives", {}, {"game/Data"}, "  It holds 0 file(s) and 1 folder(s):  Data/\n" + kAdvice},
        {"files and a folder", {"game/Wow.exe", "game/readme.txt"}, {"game/Interface"},
         "  It holds 2 file(s) and 1 folder(s):  Interface/\n" + kAdvice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const std::string& file : c.files) dir.write(file, std::string("x"));
        for (const std::string& folder : c.folders) dir.mkdir(folder);
        const std::string game = dir / "game";
        const RunResult run = runExtraction(buildOptions(game, dir / "out"));
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.out, "");
        // The whole of stderr is fixed: the locale warning, the no-archives line with the folder
        // path, then the case's report.
        EXPECT_EQ(run.err, noLocaleWarning(game) + "No MPQ archives found in: " + game + "\n" + c.report);
        // A run that finds no archives creates no output folder.
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

// Thirty folders and one file: the listing is cut once it grows past 119 characters, yet the head
// still counts all 31 entries.
TEST(ExtractionFailures, FolderListingStopsGrowingButCountsEverything) {
    TempDir dir;
    for (int i = 0; i < 30; ++i) dir.mkdir("game/folder-" + std::to_string(10 + i));
    dir.write("game/notes.txt", std::string("x"));
    const RunResult run = runExtraction(buildOptions(dir / "game", dir / "out"));
    EXPECT_FALSE(run.ok);
    const std::string head = "  It holds 1 file(s) and 30 folder(s):";
    const size_t start = run.err.find(head);
    ASSERT_NE(start, std::string::npos) << run.err;
    // Takes the text between the end of the head and the end of its line.
    const std::string listing = run.err.substr(start + head.size(), run.err.find('\n', start) - start - head.size());
    // Each item is "  folder-NN/" (12 characters): ten of them pass 119 characters.
    EXPECT_EQ(listing.size(), 120u);
    EXPECT_EQ(countOf(listing, "  folder-"), 10u);
}

TEST(ExtractionFailures, UnreadableFolderIsNamedWithTheReason) {
    // The game folder itself, or only its Data folder, kept from the user: either is named as
    // the folder that cannot be read, with no advice to point the tool elsewhere.
    for (const std::string locked : {"game", "game/Data"}) {
        SCOPED_TRACE(locked);
        TempDir dir;
        MpqBuilder().add("a.txt", std::string("a")).write(dir / "game/Data/common.mpq");
        // Opens the temp dir to the other user, so only the chmod on the locked folder keeps the
        // run out.
        dir.openToEveryone();
        ::chmod((dir / locked).c_str(), 0);
        const std::string game = dir / "game";
        const std::string output = dir / "out";
        // Names the locked folder itself, whichever of the two it is, with the system's reason
        // text.
        const std::string expected =
            "No MPQ archives found in: " + game + "\n  Cannot read the folder " + (dir / locked) + ": Permission denied\n";
        // Run as a user the folder's mode keeps out (root reads every folder).
        const int code = varnu::test::runAsOtherUser([&]() {
            StreamCapture err(std::cerr);
            StreamCapture out(std::cout);
            // Return codes: 1 if the run succeeded, 2 if it threw, 3 if stderr differs, and 0 when
            // all holds.
            try {
                if (Extractor::run(plainOptions(game, output))) return 1;
            } catch (...) {
                return 2;
            }
            return err.text() == expected ? 0 : 3;
        });
        EXPECT_EQ(code, 0);
    }
}

TEST(ExtractionFailures, WarningBlockAndMessageCapPerWorker) {
    // The failing names climb out of the output folder: the output side is named, not the
    // archives, and no option the tool does not have is advised.
    const std::string block =
        "  Most of them could not be written to the output folder.\n"
        "  Check that it is writable and that its disk has room (the lines above give the reason).\n";
    // With 10 good files, 100 failures out of 110 print no warning block and 101 out of 111 do;
    // the test pins that edge.
    for (int failing : {100, 101}) {
        SCOPED_TRACE(failing);
        TempDir dir;
        writeMixedArchive(dir / "game/common.mpq", 10, failing);
        const RunResult run = runExtraction(plainOptions(dir / "game", dir / "out"));
        // The run still succeeds, because ten files were written.
        EXPECT_TRUE(run.ok);
        EXPECT_NE(run.out.find("\n  Extracted 10 files (0 MB), 0 skipped, " + std::to_string(failing) + " failed\n"),
                  std::string::npos);
        // One worker prints five failure lines, however many of its files fail.
        EXPECT_EQ(countOf(run.err, "  FAILED write: "), 5u);
        // Every failure line printed carries the same reason, so the two counts agree.
        EXPECT_EQ(countOf(run.err, ": the name leads out of the output folder\n"), 5u);
        const std::string warning =
            "\nWARNING: " + std::to_string(failing) + " out of " + std::to_string(10 + failing) +
            " files failed to extract.\n" + block;
        EXPECT_EQ(run.err.find(warning) != std::string::npos, failing == 101);
        // Only the ten good files enter the manifest. The climbing name never lands one level up,
        // beside the wotlk folder, as "fail0.txt".
        EXPECT_EQ(loadManifest(dir / "out/expansions/wotlk/manifest.json").size(), 10u);
        EXPECT_FALSE(fs::exists(dir / "out/expansions/fail0.txt"));
    }

    // With three workers each capped at five lines, the count lies between 5 and 15, whether one,
    // two or three workers meet failing files.
    TempDir dir;
    writeMixedArchive(dir / "game/common.mpq", 0, 40);
    Extractor::Options options = plainOptions(dir / "game", dir / "out");
    options.threads = 3;
    const RunResult run = runExtraction(options);
    EXPECT_LE(countOf(run.err, "  FAILED write: "), 15u);
    EXPECT_GE(countOf(run.err, "  FAILED write: "), 5u);
    EXPECT_NE(run.out.find(", 40 failed\n"), std::string::npos);
}

TEST(ExtractionFailures, WarningBlockBlamesArchivesThatCannotBeRead) {
    TempDir dir;
    // A damaged file fails on read, so the warning block blames archives that cannot be read
    // instead of the output folder.
    const std::string archive = MpqBuilder().add("Broken.bin", std::vector<uint8_t>(100000, 7)).write(dir / "game/common.mpq");
    varnu::test::damageFirstFile(archive, 100000);
    const RunResult run = runExtraction(plainOptions(dir / "game", dir / "out"));
    EXPECT_FALSE(run.ok);
    EXPECT_NE(run.err.find("  FAILED read: Broken.bin (size=100000) in " + archive + ": the archive is damaged\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("\nWARNING: 1 out of 1 files failed to extract.\n"
                           "  This usually means one or more MPQ archives could not be read.\n"
                           "  Common causes:\n"
                           "    - MPQ files on a network/external drive with access restrictions\n"
                           "    - Another program (WoW client, antivirus) has the MPQ files locked\n"
                           "    - Damaged or incomplete MPQ files\n"),
              std::string::npos)
        << run.err;
}

TEST(ExtractionFailures, RunWhereEveryFileFailsIsAFailure) {
    TempDir dir;
    writeMixedArchive(dir / "game/common.mpq", 0, 3);
    const std::string out = dir / "out/expansions/wotlk";
    RunResult run = runExtraction(plainOptions(dir / "game", dir / "out"));
    EXPECT_FALSE(run.ok);
    EXPECT_NE(run.out.find("\n  Extracted 0 files (0 MB), 0 skipped, 3 failed\n"), std::string::npos);
    EXPECT_NE(run.err.find("\nWARNING: 3 out of 3 files failed to extract.\n"), std::string::npos);
    // The last stderr line is "No file could be extracted\n", which is 27 characters, so the
    // substring check pins it as the very end.
    EXPECT_EQ(run.err.substr(run.err.size() - 27), "No file could be extracted\n");
    // The manifest still describes the tree the run left: nothing.
    EXPECT_NE(run.out.find("Wrote manifest: " + quoted(out + "/manifest.json") + " (0 entries)\n"), std::string::npos);
    EXPECT_TRUE(loadManifest(out + "/manifest.json").empty());

    // The entries of an earlier run for other files stay as they were.
    ASSERT_TRUE(writeManifest(out + "/manifest.json", ".", "wotlk", {{"a", "a", 1, 1}}));
    const std::vector<uint8_t> before = readFileBytes(out + "/manifest.json");
    EXPECT_FALSE(runExtraction(plainOptions(dir / "game", dir / "out")).ok);
    // A run that extracts nothing leaves that manifest byte for byte as it was.
    EXPECT_EQ(readFileBytes(out + "/manifest.json"), before);

    // Files that are all skipped (zero bytes) are no failure.
    MpqBuilder().addEmpty("Empty.txt").write(dir / "empty/common.mpq");
    run = runExtraction(plainOptions(dir / "empty", dir / "out2"));
    EXPECT_TRUE(run.ok);
    EXPECT_NE(run.out.find("Extracted 0 files (0 MB), 1 skipped, 0 failed\n"), std::string::npos);
}

TEST(ExtractionFailures, FullDiskKeepsTheOldFileAndDropsItsEntry) {
    TempDir dir;
    MpqBuilder()
        .add("Big.bin", std::vector<uint8_t>(100000, 7))
        .add("Small.txt", std::string("fits"))
        .write(dir / "game/common.mpq");
    const std::string out = dir / "out/expansions/wotlk";
    // An earlier run's file and entry for the file that will not fit, and an entry for another.
    const std::string earlier = "the earlier big.bin";
    const std::string oldBig = dir.write("out/expansions/wotlk/big.bin", earlier);
    // The earlier manifest holds an entry for big.bin, the file that will not fit, and one for
    // kept.txt, which is not in the archive.
    ASSERT_TRUE(writeManifest(out + "/manifest.json", ".", "wotlk",
                              {{"big.bin", "big.bin", 19, 1}, {"kept.txt", "kept.txt", 4, 4}}));

    // A disk that fills up after 50000 bytes of any one file.
    const std::string game = dir / "game";
    const std::string output = dir / "out";
    // Return codes: 10 if the limit could not be set, 11 if the run failed, 12 if stderr differs
    // from one failed write of big.bin, 13 if the summary line is missing, and 0 when all holds.
    const int code = varnu::test::runInChild([&]() {
        if (!varnu::test::limitFileSize(50000)) return 10;
        StreamCapture err(std::cerr);
        StreamCapture console(std::cout);
        if (!Extractor::run(plainOptions(game, output))) return 11;
        // Only Big.bin's 100000 bytes pass the 50000-byte limit, so its write fails with "File too
        // large" while Small.txt still fits and the run succeeds.
        if (err.text() != "  FAILED write: " + quoted(out + "/big.bin") + ": File too large\n") return 12;
        return console.text().find("\n  Extracted 1 files (0 MB), 0 skipped, 1 failed\n") != std::string::npos ? 0 : 13;
    });
    EXPECT_EQ(code, 0);
    // The earlier big.bin keeps its bytes and loses its entry; kept.txt keeps its entry, small.txt
    // gains one, and no big.bin.PART is left behind.
    EXPECT_EQ(readFileBytes(oldBig), std::vector<uint8_t>(earlier.begin(), earlier.end()));
    const auto manifest = loadManifest(out + "/manifest.json");
    EXPECT_EQ(manifest.count("big.bin"), 0u);
    EXPECT_EQ(manifest.count("kept.txt"), 1u);
    EXPECT_EQ(manifest.count("small.txt"), 1u);
    EXPECT_FALSE(fs::exists(out + "/big.bin.PART"));
}

TEST(ExtractionFailures, FolderThatCannotBeCreatedIsAFailedWrite) {
    TempDir dir;
    MpqBuilder().add("Sub\\A.txt", std::string("a")).add("B.txt", std::string("b")).write(dir / "game/common.mpq");
    const std::string out = dir / "out/expansions/wotlk";
    fs::create_directories(out);
    dir.openToEveryone();
    ::chmod(out.c_str(), 0555);
    const std::string game = dir / "game";
    const std::string output = dir / "out";
    const int code = varnu::test::runAsOtherUser([&]() {
        StreamCapture err(std::cerr);
        StreamCapture console(std::cout);
        if (Extractor::run(plainOptions(game, output))) return 1;  // nothing could be written at all
        // The folder that cannot be created is reported as a failed write of the file meant to go
        // in it.
        const std::string expected = "  FAILED write: " + quoted(out + "/sub/a.txt") + ": Permission denied\n";
        return err.text().find(expected) != std::string::npos ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
}

TEST(ExtractionFailures, OutputFolderThatCannotBeCreated) {
    TempDir dir;
    MpqBuilder().add("a.txt", std::string("a")).write(dir / "game/common.mpq");
    // A plain file at the output path stops the output folder from being created. The run fails
    // and its last stderr line names that failure.
    dir.write("out", std::string("a file where the output folder should be"));
    const RunResult run = runExtraction(plainOptions(dir / "game", dir / "out"));
    EXPECT_FALSE(run.ok);
    EXPECT_TRUE(std::regex_search(run.err, std::regex("Failed to create output directory: .+\n$"))) << run.err;
}

TEST(ExtractionFailures, ArchiveThatDoesNotOpenFailsTheRunAfterTheRest) {
    TempDir dir;
    MpqBuilder().add("a.txt", std::string("a")).write(dir / "game/common.mpq");
    const std::string broken = dir.write("game/patch.mpq", std::string("not an archive"));
    const RunResult run = runExtraction(plainOptions(dir / "game", dir / "out"));
    EXPECT_FALSE(run.ok);
    const std::string reason =
        "no MPQ header at the start of the file or at any 512-byte boundary in its first 128 MiB";
    // The unopenable patch is named three times: as it fails to open, as it is left out, and in
    // the closing summary. Meanwhile common.mpq still extracts its one file.
    EXPECT_EQ(run.err, "  Failed to open: " + broken + ": " + reason + "\n" + "  Failed to open archive: " + broken +
                           ": " + reason + "\n" + "  Opened 1/2 archives\n" +
                           "The extraction is incomplete: 1 of the game's archives would not open\n  " + broken +
                           ": " + reason + "\n");
    EXPECT_NE(run.out.find("(1 entries)"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "out/expansions/wotlk/a.txt"));
}

TEST(ExtractionFailures, ArchiveWhoseTablesFindNothingFailsTheRunAfterTheRest) {
    // Such a patch still opens and lists as empty: the older copies would win in silence.
    namespace header = varnu::test::mpq_header;
    struct Case {
        const char* name;
        uint64_t field;    // the header field changed: a table's offset
        int32_t shift;     // added to it; 0 zeroes the hash table instead
        const char* held;  // the files the block table then holds
    };
    const Case cases[] = {
        {"hash table offset moved by one byte", header::kHashTableOffset, 1, "3"},  // Same.txt and the two own files
        {"hash table zeroed", header::kHashTableOffset, 0, "3"},
        {"block table offset moved back by one byte", header::kBlockTableOffset, -1, ""},  // what the bytes say
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MpqBuilder().add("Same.txt", std::string("old")).add("Base.txt", std::string("base")).write(dir / "game/common.mpq");
        const std::string patch = MpqBuilder().add("Same.txt", std::string("new")).write(dir / "game/patch.mpq");
        // A nonzero shift reads the table offset at the field's byte position and writes it back
        // moved; a zero shift zeroes the hash table instead.
        if (c.shift != 0) {
            const std::vector<uint8_t> bytes = readFileBytes(patch);
            varnu::test::patchU32(patch, c.field, varnu::loadU32LE(bytes.data() + c.field) + c.shift);
        } else {
            varnu::test::zeroHashTable(patch);
        }
        const RunResult run = runExtraction(plainOptions(dir / "game", dir / "out"));
        EXPECT_FALSE(run.ok);
        // Named with the reason as it is listed, as it is left out of the run, and at the end.
        const std::string reason = "its hash table finds none of the " + std::string(c.held);
        // rfind with start 0 only matches at position 0, so this checks that stderr begins with
        // the line.
        EXPECT_EQ(run.err.rfind("  Failed to open: " + patch + ": " + reason, 0), 0u) << run.err;
        // The reason appears three times: on opening, on leaving the archive out, and in the
        // summary.
        EXPECT_EQ(countOf(run.err, patch + ": " + reason), 3u) << run.err;
        EXPECT_TRUE(hasLine(run.err, "The extraction is incomplete: 1 of the game's archives would not open")) << run.err;
        // With the patch left out, same.txt keeps the older "old" contents from common.mpq.
        EXPECT_EQ(filesBelow(dir / "out/expansions/wotlk"),
                  (std::map<std::string, std::vector<uint8_t>>{{"base.txt", {'b', 'a', 's', 'e'}}, {"same.txt", {'o', 'l', 'd'}}}));
    }
}

TEST(ExtractionFailures, HetArchiveWhoseListingFindsNothingFailsTheRunAfterTheRest) {
    // StormLib finds the files of these formats through their HET table, and lists them through
    // the classic hash table: with that one damaged, it lists none of them, yet finds each by name.
    constexpr int kFiles = 42;  // and the two own files
    struct Case {
        const char* name;
        int formatVersion;
        bool damaged;
    };
    const Case cases[] = {{"format 3", 3, true}, {"format 4", 4, true}, {"format 4, whole", 4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MpqBuilder().add("Base.txt", std::string("base")).write(dir / "game/common.mpq");
        MpqBuilder update;
        update.formatVersion(c.formatVersion);
        for (int i = 0; i < kFiles; ++i) update.add("World\\F" + std::to_string(i) + ".txt", std::to_string(i));
        const std::string patch = update.write(dir / "game/patch.mpq");
        if (c.damaged) varnu::test::zeroHashTable(patch);
        const RunResult run = runExtraction(plainOptions(dir / "game", dir / "out"));
        if (!c.damaged) {
            EXPECT_TRUE(run.ok) << run.err;
            // The undamaged archive extracts all 42 files, plus base.txt from common.mpq.
            EXPECT_EQ(filesBelow(dir / "out/expansions/wotlk").size(), kFiles + 1u);
            continue;
        }
        EXPECT_FALSE(run.ok);
        // 44 is the 42 added files plus the two own files.
        const std::string reason = "its listing finds none of the 44 files its BET table holds";
        EXPECT_EQ(run.err.rfind("  Failed to open: " + patch + ": " + reason + "\n", 0), 0u) << run.err;
        EXPECT_EQ(countOf(run.err, patch + ": " + reason + "\n"), 3u) << run.err;
        EXPECT_TRUE(hasLine(run.err, "The extraction is incomplete: 1 of the game's archives would not open"))
            << run.err;
        // With the patch left out, only base.txt from common.mpq is extracted.
        EXPECT_EQ(filesBelow(dir / "out/expansions/wotlk"),
                  (std::map<std::string, std::vector<uint8_t>>{{"base.txt", {'b', 'a', 's', 'e'}}}));
    }
}

TEST(ExtractionFailures, GameArchivesAreOnlyRead) {
    TempDir dir;
    const varnu::test::MpqGameFolder game = varnu::test::writeWotlkGameFolder(dir / "game");
    std::vector<std::vector<uint8_t>> before;
    for (const std::string& archive : game.archives) before.push_back(readFileBytes(archive));
    fs::create_directories(dir / "out");
    dir.openToEveryone();
    // Archives the user may not write still extract: nothing asks for write access to them.
    for (const std::string& archive : game.archives) ::chmod(archive.c_str(), 0444);
    const std::string output = dir / "out";
    const int code = varnu::test::runAsOtherUser([&]() {
        StreamCapture err(std::cerr);
        StreamCapture console(std::cout);
        // The run must succeed with no archive failing to open, the manifest must list every
        // expected file, and each archive's bytes must be unchanged afterwards.
        if (!Extractor::run(buildOptions(game.dataDir, output))) return 1;
        return err.text().find("Failed to open") == std::string::npos ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(loadManifest(dir / "out/expansions/wotlk/manifest.json").size(), game.expectedFiles.size());
    for (size_t i = 0; i < game.archives.size(); ++i) EXPECT_EQ(readFileBytes(game.archives[i]), before[i]);
}

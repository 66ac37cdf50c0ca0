// What an extraction leaves when it is stopped, meets damaged data, or is pointed into the game:
// the tree and its manifest always agree, and the game folder is never written.

#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "tests/support/mpq_builder.h"
#include "tests/support/mpq_edit.h"
#include "tests/support/mpq_game_folder.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"
#include "tests/tools/extraction_run.h"
#include "tools/crc32.h"
#include "tools/manifest.h"

namespace fs = std::filesystem;
using varnu::readFileBytes;
using varnu::test::buildOptions;
using varnu::test::plainOptions;
using varnu::test::filesBelow;
using varnu::test::MpqBuilder;
using varnu::test::MpqCompression;
using varnu::test::runExtraction;
using varnu::test::RunResult;
using varnu::test::StreamCapture;
using varnu::test::TempDir;
using varnu::test::treeSnapshot;
using varnu::tools::Extractor;
using varnu::tools::loadManifest;
using varnu::tools::ManifestMap;

namespace {

// The killed run stops once 128 files are written. With 600 files it stops with most of them still
// unwritten, which leaves room for a mix of versions on disk.
constexpr int kFiles = 600;

// For i = 7, version 1 gives "first 7" and version 2 gives "the second version of file 7". The
// check on the killed tree accepts only one of these two whole strings, so any file cut short
// matches neither.
std::string contentOf(int version, int i) {
    return (version == 1 ? "first " : "the second version of file ") + std::to_string(i);
}

// Rewrites game/common.mpq with all kFiles members as Files\F<i>.txt. They come out as
// files/f<i>.txt, which is why the loops below strip "files/f" to get i back.
void writeVersion(const std::string& game, int version) {
    MpqBuilder archive;
    for (int i = 0; i < kFiles; ++i) archive.add("Files\\F" + std::to_string(i) + ".txt", contentOf(version, i));
    archive.write(game + "/common.mpq");
}

// Every entry's file is there with its size and CRC-32.
void expectManifestDescribesTheTree(const std::string& folder) {
    // For each manifest entry, the file at its path must have the recorded size and a CRC-32 of
    // its current bytes equal to the recorded one.
    for (const auto& [key, entry] : loadManifest(folder + "/manifest.json")) {
        // Names the failing entry's key in any mismatch report.
        SCOPED_TRACE(key);
        const std::vector<uint8_t> content = readFileBytes(folder + "/" + entry.path);
        EXPECT_EQ(content.size(), entry.size);
        EXPECT_EQ(varnu::tools::crc32Of(content.data(), static_cast<uint32_t>(content.size())), entry.crc32);
    }
}

}  // namespace

TEST(ExtractionIntegrity, StoppedRunLeavesATreeItsManifestDescribes) {
    TempDir dir;
    // `out` is the tree's own folder: the run is given `dir / "out"` and writes below it under
    // expansions/wotlk, where the checks look.
    const std::string game = dir / "game";
    const std::string out = dir / "out/expansions/wotlk";
    writeVersion(game, 1);
    // A complete first run, so the killed run starts over an existing tree and manifest of version
    // 1. That is what makes a mix of the two versions possible.
    ASSERT_TRUE(runExtraction(plainOptions(game, dir / "out", 2)).ok);

    // The game changes, and the next run is killed once 128 files are written.
    writeVersion(game, 2);
    const std::string output = dir / "out";
    // Runs in a child so the kill ends only that process. The test reads a death by signal as the
    // negated signal number.
    const int code = varnu::test::runInChild([&]() {
        StreamCapture err(std::cerr);
        StreamCapture console(std::cout);
        Extractor::Options options = plainOptions(game, output, 2);
        // SIGKILL cannot be caught, so nothing in the extractor gets to tidy up. The tree is left
        // exactly as it stood at the 128th file.
        options.progress = [](uint64_t done, uint64_t) {
            if (done >= 128) ::raise(SIGKILL);
        };
        Extractor::run(options);
        // Reached only if the run finished before 128 files. The child then returns 0 and the
        // assertion below fails.
        return 0;
    });
    ASSERT_EQ(code, -SIGKILL);

    // No file is cut short under its name: each is one version or the other, whole.
    for (const auto& [relative, content] : filesBelow(out)) {
        // Skips names ending in ".PART", which the stopped run leaves under a name of their own.
        // The size check keeps compare from reaching before the name's start.
        if (relative.size() > 5 && relative.compare(relative.size() - 5, 5, ".PART") == 0) continue;
        // "files/f" is 7 characters, so "files/f42.txt" leaves "42.txt", and stoi stops at the
        // dot, giving 42.
        const int i = std::stoi(relative.substr(std::string("files/f").size()));
        const std::string text(content.begin(), content.end());
        EXPECT_TRUE(text == contentOf(1, i) || text == contentOf(2, i)) << relative;
    }
    expectManifestDescribesTheTree(out);
    // Fewer entries than files: after the kill, the manifest is not the first run's complete one.
    EXPECT_LT(loadManifest(out + "/manifest.json").size(), static_cast<size_t>(kFiles));

    // Run again, the tree is the second version, whole, with nothing half-written left over.
    ASSERT_TRUE(runExtraction(plainOptions(game, dir / "out", 2)).ok);
    const auto files = filesBelow(out);
    // Exactly kFiles files, so no ".PART" file survives the finishing run, since filesBelow would
    // list it.
    EXPECT_EQ(files.size(), static_cast<size_t>(kFiles));
    for (const auto& [relative, content] : files) {
        const int i = std::stoi(relative.substr(std::string("files/f").size()));
        EXPECT_EQ(std::string(content.begin(), content.end()), contentOf(2, i)) << relative;
    }
    EXPECT_EQ(loadManifest(out + "/manifest.json").size(), static_cast<size_t>(kFiles));
    expectManifestDescribesTheTree(out);
}

TEST(ExtractionIntegrity, DataThatDiffersFromTheArchivesCrcIsAFailedFile) {
    TempDir dir;
    // Stored uncompressed, a flipped byte still unpacks cleanly. Only the CRC-32 in the archive's
    // records can tell.
    const std::string stored = "stored without compression, so one flipped byte still reads";
    const std::string archive = MpqBuilder()
                                    .add("Damaged.txt", stored, MpqCompression::None)
                                    .add("Fine.txt", std::string("fine"))
                                    .write(dir / "game/common.mpq");
    varnu::test::flipByteOf(archive, stored);
    const auto before = treeSnapshot(dir / "game");
    const RunResult run = runExtraction(plainOptions(dir / "game", dir / "out"));
    EXPECT_EQ(treeSnapshot(dir / "game"), before);
    // A file that fails its check fails only itself; the run still reports ok.
    EXPECT_TRUE(run.ok);
    // The archive was built before the flip, so its record holds the CRC-32 of the undamaged text.
    const uint32_t recorded = varnu::tools::crc32Of(reinterpret_cast<const uint8_t*>(stored.data()),
                                                    static_cast<uint32_t>(stored.size()));
    char hex[9];
    // Eight zero-padded lowercase hex digits plus the terminator fill the 9 chars; 0x1a2b prints
    // as "00001a2b".
    std::snprintf(hex, sizeof hex, "%08x", recorded);
    EXPECT_NE(run.err.find("  FAILED check: Damaged.txt in " + archive + ": its CRC-32 "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" is not the " + std::string(hex) + " the archive records\n"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("Extracted 1 files (0 MB), 0 skipped, 1 failed\n"), std::string::npos);
    EXPECT_EQ(filesBelow(dir / "out/expansions/wotlk").count("damaged.txt"), 0u);
    EXPECT_EQ(loadManifest(dir / "out/expansions/wotlk/manifest.json").count("damaged.txt"), 0u);
}

TEST(ExtractionIntegrity, AShortAttributesChecksOnlyTheFilesItHoldsRecordsFor) {
    // Records for the first two files only: the damaged first file still fails its check, and
    // the sound files after the records are extracted unchecked, their CRCs never taken from
    // the file times or MD5s that follow the short CRC array.
    TempDir dir;
    const std::string stored = "stored without compression, so one flipped byte still reads";
    MpqBuilder builder;
    builder.add("Damaged.txt", stored, MpqCompression::None).add("Checked.txt", std::string("checked"));
    for (int i = 0; i < 4; ++i) builder.add("Unchecked" + std::to_string(i) + ".txt", "sound " + std::to_string(i));
    // The archive keeps CRC records for its first two members only.
    const std::string archive = builder.attributeRecords(2).write(dir / "game/common.mpq");
    varnu::test::flipByteOf(archive, stored);

    const RunResult run = runExtraction(plainOptions(dir / "game", dir / "out"));
    EXPECT_TRUE(run.ok);
    EXPECT_NE(run.err.find("  FAILED check: Damaged.txt in " + archive + ": its CRC-32 "), std::string::npos) << run.err;
    // No line names an Unchecked file: with no record they are never checked, so none can fail.
    EXPECT_EQ(run.err.find("Unchecked"), std::string::npos) << run.err;
    // Checked.txt and the four Unchecked files make 5; Damaged.txt is the 1 failure.
    EXPECT_NE(run.out.find("Extracted 5 files (0 MB), 0 skipped, 1 failed\n"), std::string::npos) << run.out;
    const auto files = filesBelow(dir / "out/expansions/wotlk");
    EXPECT_EQ(files.count("damaged.txt"), 0u);
    EXPECT_EQ(files.count("unchecked3.txt"), 1u);
}

TEST(ExtractionIntegrity, OutputFolderInTheGameIsRefused) {
    TempDir dir;
    const varnu::test::MpqGameFolder game = varnu::test::writeWotlkGameFolder(dir / "game");
    struct Case {
        const char* name;
        std::string dataDir;
        std::string outputDir;
        bool perExpansionLayout;
    };
    // Each case's output lands inside game.root. It gets there directly, through "..", through the
    // symlink made below, or through "." and "..", so the refusal must hold after the path is
    // resolved.
    const Case cases[] = {
        {"the installation itself", game.root, game.root, false},
        {"its Data folder", game.root, game.dataDir, false},
        {"below the Data folder given", game.dataDir, game.dataDir + "/../extracted", true},
        {"through a link", game.dataDir, dir / "link-to-game/out", true},
        {"a path with dots", game.root, game.root + "/./Data/../out", true},
    };
    // Made after the cases are listed but before any run. `dir/link-to-game/out` reaches the game
    // only through this link.
    fs::create_directory_symlink(game.root, dir / "link-to-game");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = treeSnapshot(game.root);
        Extractor::Options options = buildOptions(c.dataDir, c.outputDir);
        options.perExpansionLayout = c.perExpansionLayout;
        const RunResult run = runExtraction(options);
        EXPECT_FALSE(run.ok);
        EXPECT_NE(run.err.find(" lies inside the game installation \"" + game.root + "\"; choose a folder outside it\n"),
                  std::string::npos)
            << run.err;
        // Even a refused run must leave the game folder byte for byte as it was.
        EXPECT_EQ(treeSnapshot(game.root), before);
    }
    // Beside the game is fine.
    const auto before = treeSnapshot(game.root);
    // A sibling of the game folder is accepted, and the game tree still does not change.
    EXPECT_TRUE(runExtraction(buildOptions(game.dataDir, dir / "beside")).ok);
    EXPECT_EQ(treeSnapshot(game.root), before);
}

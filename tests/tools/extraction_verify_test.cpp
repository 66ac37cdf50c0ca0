/*
 * Runs the extractor over a small generated game folder to check the verify pass. A clean run
 * verifies every manifest entry. A second run, after files were deleted, grown or bit-flipped,
 * reports each one as MISSING, SIZE MISMATCH or CRC MISMATCH on stderr. Manifest entries that
 * point outside the output folder are dropped when the existing manifest is loaded. Handed such
 * entries directly, verifyManifestEntries reports them as missing even though the target file
 * exists.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/extraction_run.h"
#include "tools/crc32.h"
#include "tools/manifest.h"
#include "tools/manifest_verification.h"

namespace fs = std::filesystem;
using varnu::readFileBytes;
using varnu::writeFileBytes;
using varnu::test::buildOptions;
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

// Flattens the map into a vector of its entries in the map's iteration order, the form
// writeManifest takes.
std::vector<ManifestEntry> entriesOf(const ManifestMap& map) {
    std::vector<ManifestEntry> entries;
    for (const auto& item : map) entries.push_back(item.second);
    return entries;
}

}  // namespace

TEST(ExtractorVerify, ReportsMissingResizedAndChangedFiles) {
    TempDir dir;
    const MpqGameFolder game = writeWotlkGameFolder(dir / "game");
    Extractor::Options options = buildOptions(game.dataDir, dir / "out");
    ASSERT_TRUE(runExtraction(options).ok);
    const std::string out = dir / "out/expansions/wotlk";

    // Damage three files of the first run, and point edited entries outside the folder at a
    // file that would otherwise verify: they are dropped before anything looks at them.
    fs::remove(out + "/creature/rabbit/rabbit00.skin");
    // Appends the five bytes of "grown", so map.dbc goes from 14 to 19 bytes, which the size check
    // reports.
    std::ofstream(out + "/dbfilesclient/map.dbc", std::ios::app) << "grown";
    std::vector<uint8_t> model = readFileBytes(out + "/creature/rabbit/rabbit.m2");
    // Flips one bit at offset 100 without changing the size, so only the CRC comparison can notice
    // it.
    model[100] ^= 0x40;
    ASSERT_TRUE(writeFileBytes(out + "/creature/rabbit/rabbit.m2", model.data(), model.size()));
    const std::string secret = "outside the output folder";
    dir.write("secret.txt", secret);
    ManifestMap manifest = loadManifest(out + "/manifest.json");
    // The added entries carry the real size and CRC of secret.txt, so an entry that verification
    // did read would pass rather than show up as a failure.
    const uint32_t secretCrc = varnu::tools::crc32Of(reinterpret_cast<const uint8_t*>(secret.data()),
                                                     static_cast<uint32_t>(secret.size()));
    // One entry climbs out with relative ".." components; the next uses the absolute path of the
    // same file.
    manifest["secret"] = {"secret", "../../../secret.txt", secret.size(), secretCrc};
    manifest["rooted"] = {"rooted", dir / "secret.txt", secret.size(), secretCrc};
    ASSERT_TRUE(writeManifest(out + "/manifest.json", ".", "wotlk", entriesOf(manifest)));

    options.verify = true;
    options.includePatterns = {"interface\\credits"};
    const RunResult run = runExtraction(options);
    ASSERT_TRUE(run.ok);
    // The two out-of-folder entries were dropped before verification, so the three failures are
    // only the damaged files.
    EXPECT_NE(run.out.find("Verifying extracted files...\nVerified 6 files (3 FAILED)\nDone in "), std::string::npos)
        << run.out;
    // In key order, as the manifest is sorted.
    EXPECT_EQ(run.err, "Dropped 2 entries of the existing manifest whose key or path is not a valid output path\n"
                       "  CRC MISMATCH: " + quoted(out + "/creature/rabbit/rabbit.m2") + "\n" +
                           "  MISSING: " + quoted(out + "/creature/rabbit/rabbit00.skin") + "\n" +
                           "  SIZE MISMATCH: " + quoted(out + "/dbfilesclient/map.dbc") + " (expected 14, got 19)\n");
    // Verification changes nothing.
    EXPECT_FALSE(fs::exists(out + "/creature/rabbit/rabbit00.skin"));

    // Handed such entries all the same, verification reads nothing outside the folder.
    varnu::test::StreamCapture err(std::cerr);
    varnu::test::StreamCapture console(std::cout);
    // The loader's filter is bypassed here; each path is joined to the output folder as given,
    // which puts the absolute one after out + "/" in the report.
    varnu::tools::verifyManifestEntries(out, {manifest["secret"], manifest["rooted"]});
    EXPECT_EQ(err.text(), "  MISSING: " + quoted(out + "/../../../secret.txt") + "\n" + "  MISSING: " +
                              quoted(out + "/" + dir.path() + "/secret.txt") + "\n");
}

// With nothing damaged, the verify pass checks the same nine entries the manifest was written
// with.
TEST(ExtractorVerify, CleanRunVerifiesEveryEntry) {
    TempDir dir;
    const MpqGameFolder game = writeWotlkGameFolder(dir / "game");
    Extractor::Options options = buildOptions(game.dataDir, dir / "out");
    options.verify = true;
    const RunResult run = runExtraction(options);
    ASSERT_TRUE(run.ok);
    EXPECT_NE(run.out.find("(9 entries)\nVerifying extracted files...\nVerified 9 files\nDone in "), std::string::npos);
}

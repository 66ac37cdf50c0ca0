#include <filesystem>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "tests/support/realdata.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/extraction_run.h"
#include "tools/crc32.h"
#include "tools/manifest.h"

namespace fs = std::filesystem;
using varnu::test::runExtraction;
using varnu::test::TempDir;
using varnu::tools::Extractor;

namespace {

struct Known {
    const char* key;
    const char* path;
    uint64_t size;
    uint32_t crc;
};

// Extracts the real archive as the only one of a game and checks that exactly the `known` files
// come out, each with its known size and CRC-32, and that verification agrees.
void expectKnownExtraction(const std::string& archive, const std::vector<Known>& known) {
    TempDir dir;
    // The real file stays where it is; the game folder only links to it.
    fs::create_directories(dir / "game");
    fs::create_symlink(archive, dir / "game/common.mpq");
    Extractor::Options options = varnu::test::buildOptions(dir / "game", dir / "out");
    options.locale = "enUS";
    options.verify = true;
    const varnu::test::RunResult run = runExtraction(options);
    ASSERT_TRUE(run.ok) << run.err;

    const std::string out = dir / "out/expansions/wotlk";
    const varnu::tools::ManifestMap manifest = varnu::tools::loadManifest(out + "/manifest.json");
    for (const Known& k : known) {
        SCOPED_TRACE(k.key);
        const auto entry = manifest.find(k.key);
        ASSERT_NE(entry, manifest.end());
        EXPECT_EQ(entry->second.path, k.path);
        EXPECT_EQ(entry->second.size, k.size);
        EXPECT_EQ(entry->second.crc32, k.crc);
        const std::vector<uint8_t> bytes = varnu::readFileBytes(out + "/" + k.path);
        EXPECT_EQ(bytes.size(), k.size);
        EXPECT_EQ(varnu::tools::crc32Of(bytes.data(), static_cast<uint32_t>(bytes.size())), k.crc);
    }
    EXPECT_EQ(manifest.size(), known.size());
    EXPECT_NE(run.out.find("Verified " + std::to_string(known.size()) + " files\n"), std::string::npos);
}

// The deDE-only file has no copy for the neutral locale that StormLib opens by default.
const std::vector<Known> kStandardFixtures = {
    {"fixture.png", "fixture.png", 4825, 0x804046a9},
    {"fixture.txt", "fixture.txt", 13, 0x68e9cb2b},
    {"fixture.xml", "fixture.xml", 38, 0x1d17e5c0},
    {"nested\\fixture-nested.txt", "nested/fixture-nested.txt", 15, 0x2daea576},
};

}  // namespace

TEST(ExtractorRealData, ExtractsAVersionOneArchiveWithItsKnownSizesAndCrcs) {
    VARNU_REQUIRE_REALDATA(archive, "mpq/stormjs_vanilla-standard.mpq");
    expectKnownExtraction(archive, kStandardFixtures);
}

TEST(ExtractorRealData, ExtractsAVersionTwoArchiveWithItsKnownSizesAndCrcs) {
    VARNU_REQUIRE_REALDATA(archive, "mpq/stormjs_tbc-standard.mpq");
    expectKnownExtraction(archive, kStandardFixtures);
}

TEST(ExtractorRealData, ExtractsFilesOfManySectorsWithTheirKnownSizesAndCrcs) {
    VARNU_REQUIRE_REALDATA(archive, "mpq/stormjs_size.mpq");
    expectKnownExtraction(archive, {{"fixture-32kb.txt", "fixture-32kb.txt", 32768, 0xa712fe4a},
                                    {"fixture-64kb.txt", "fixture-64kb.txt", 65536, 0xefac9aa0},
                                    {"fixture-128kb.txt", "fixture-128kb.txt", 131072, 0x1f52e6bd},
                                    {"fixture-256kb.txt", "fixture-256kb.txt", 262144, 0x9ce3513a}});
}

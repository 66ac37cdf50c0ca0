// Archives whose header does not stand at the start of their file: every offset they hold counts
// from the header, wherever the search found it.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/byte_writer.h"
#include "tests/support/mpq_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/extraction_run.h"
#include "tools/manifest.h"

using varnu::test::filesBelow;
using varnu::test::leadingBytes;
using varnu::test::MpqBuilder;
using varnu::test::MpqCompression;
using varnu::test::MpqLayout;
using varnu::test::mpqUserDataBlock;
using varnu::test::plainOptions;
using varnu::test::runExtraction;
using varnu::test::RunResult;
using varnu::test::TempDir;
using varnu::tools::loadManifest;

namespace {

using Files = std::map<std::string, std::vector<uint8_t>>;

// Takes first by value, appends second to it and returns it, so the two blocks come out in order
// without a third buffer.
std::vector<uint8_t> joined(std::vector<uint8_t> first, const std::vector<uint8_t>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

}  // namespace

// Each leading block moves the whole archive further into its file. Every storage kind must still
// come out byte-identical and be counted in the manifest: compressed, stored, encrypted, with
// sector CRCs, bzip2 and, outside maps, single-unit.
TEST(ExtractionArchiveStart, ArchivesBehindALeadingBlockExtractByteForByte) {
    struct Case {
        const char* name;
        std::vector<uint8_t> leading;
        int formatVersion;
        bool map;  // a Warcraft III map: read as that game reads it, which knows no file stored in one piece
    };
    const Case cases[] = {
        {"a Warcraft III map's header block", leadingBytes(512, "HM3W"), 1, true},
        {"an installer stub of 1 KiB", leadingBytes(1024, "MZ", 0xEE), 4, false},
        {"user data at the start", mpqUserDataBlock(512), 1, false},
        {"user data behind a block", joined(leadingBytes(512, "stub"), mpqUserDataBlock(512)), 4, false},
        {"a map's block, then user data, which maps do not have",
         joined(leadingBytes(512, "HM3W"), mpqUserDataBlock(512)), 1, true},
    };
    // Several sectors of content that compresses: a short run of bytes, repeated.
    const std::vector<uint8_t> small = varnu::test::patternBytes(900, 3);
    // Fifty copies of the 900-byte pattern make 45000 bytes, enough to span several sectors.
    std::vector<uint8_t> large;
    for (int i = 0; i < 50; ++i) large.insert(large.end(), small.begin(), small.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MpqBuilder archive;
        archive.formatVersion(c.formatVersion)
            .leadingBlock(c.leading)
            .add("Models\\Large.m2", large)
            .add("Models\\Stored.bin", small, MpqCompression::None)
            .add("Hidden\\Key.dbc", large, MpqCompression::Zlib, MpqLayout::Encrypted)
            .add("Crc\\Sectors.wmo", large, MpqCompression::Zlib, MpqLayout::SectorsWithCrc)
            .add("Packed\\Bzip2.blp", large, MpqCompression::Bzip2);
        // Expected keys are canonical paths: backslashes become slashes and ASCII letters are
        // lower-cased, as in "Models\\Large.m2" to "models/large.m2".
        Files expected = {{"models/large.m2", large}, {"models/stored.bin", small}, {"hidden/key.dbc", large},
                          {"crc/sectors.wmo", large}, {"packed/bzip2.blp", large}};
        // Only non-map archives get the single-unit file, and with it an expected entry.
        if (!c.map) {
            archive.add("One\\Piece.txt", small, MpqCompression::Zlib, MpqLayout::SingleUnit);
            expected["one/piece.txt"] = small;
        }
        archive.write(dir / "game/common.mpq");
        const RunResult run = runExtraction(plainOptions(dir / "game", dir / "out", 2));
        ASSERT_TRUE(run.ok) << run.err;
        EXPECT_EQ(run.err, "");
        // Extraction lands under out/expansions/wotlk, and every file below it must match the
        // expected map exactly, with nothing extra.
        EXPECT_EQ(filesBelow(dir / "out/expansions/wotlk"), expected);
        // One manifest entry per extracted file.
        EXPECT_EQ(loadManifest(dir / "out/expansions/wotlk/manifest.json").size(), expected.size());
    }
}

TEST(ExtractionArchiveStart, AFileWithoutAHeaderAtAnyBoundaryIsNamedWithTheReason) {
    // The archive starts 100 bytes in: no reader looks for a header there.
    TempDir dir;
    // A 100-byte lead puts the header at no 512-byte boundary. The open then fails, and the
    // message names the path that write returned.
    const std::string archive = MpqBuilder()
                                    .leadingBlock(std::vector<uint8_t>(100, 0))
                                    .add("a.txt", std::string("a"))
                                    .write(dir / "game/common.mpq");
    const RunResult run = runExtraction(plainOptions(dir / "game", dir / "out"));
    EXPECT_FALSE(run.ok);
    // The whole reason line is matched, trailing newline included.
    EXPECT_NE(run.err.find(archive + ": no MPQ header at the start of the file or at any 512-byte boundary in its "
                                     "first 128 MiB\n"),
              std::string::npos)
        << run.err;
}

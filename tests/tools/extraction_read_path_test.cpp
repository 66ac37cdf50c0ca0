// The archive read path: every worker reads through its own handles, in pieces, and damaged
// archives are refused by our own checks before StormLib sees them.

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "tests/support/mpq_builder.h"
#include "tests/support/mpq_edit.h"
#include "tests/support/mpq_game_folder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"
#include "tests/tools/extraction_run.h"
#include "tools/manifest.h"
#include "tools/member_reader.h"

namespace fs = std::filesystem;
using varnu::test::buildOptions;
using varnu::test::hasLine;
using varnu::test::plainOptions;
using varnu::test::filesBelow;
using varnu::test::MpqBuilder;
using varnu::test::MpqCompression;
using varnu::test::MpqLayout;
using varnu::test::runExtraction;
using varnu::test::RunResult;
using varnu::test::TempDir;
using varnu::test::treeSnapshot;
using varnu::tools::Extractor;
using varnu::tools::kMemberPieceBytes;
using varnu::tools::loadManifest;

namespace {

using Files = std::map<std::string, std::vector<uint8_t>>;

// Each byte is ((i * step) % 251) xor (i >> 12). For i = 4096 and step 7: 28672 % 251 = 58, and 58
// xor 1 = 59.
std::vector<uint8_t> ramp(size_t size, uint8_t step) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * step) % 251 ^ (i >> 12));
    return bytes;
}

}  // namespace

TEST(ExtractionReadPath, ManyWorkersWriteExactlyWhatOneWrites) {
    TempDir dir;
    const varnu::test::MpqGameFolder game = varnu::test::writeWotlkGameFolder(dir / "game");
    const auto before = treeSnapshot(game.root);
    // A first run with buildOptions' own thread count gives the tree that eight threads must
    // match.
    ASSERT_TRUE(runExtraction(buildOptions(game.dataDir, dir / "one")).ok);
    Extractor::Options options = buildOptions(game.dataDir, dir / "eight");
    options.threads = 8;
    const RunResult run = runExtraction(options);
    ASSERT_TRUE(run.ok);
    // The run reports the thread count it was given.
    EXPECT_NE(run.out.find("using 8 threads"), std::string::npos);
    // Files and manifest, byte for byte.
    EXPECT_EQ(treeSnapshot(dir / "eight"), treeSnapshot(dir / "one"));
    EXPECT_EQ(treeSnapshot(game.root), before);
}

TEST(ExtractionReadPath, FilesLargerThanAPieceComeOutWhole) {
    TempDir dir;
    // Three whole pieces and a part piece, so the last read is short. `exact` is exactly one
    // piece, ending on a piece edge.
    const std::vector<uint8_t> large = ramp(3 * kMemberPieceBytes + 12345, 7);
    const std::vector<uint8_t> exact = ramp(kMemberPieceBytes, 3);
    MpqBuilder()
        .add("Large.bin", large)
        .add("Stored.bin", large, MpqCompression::None)
        .add("Exact.bin", exact)
        .write(dir / "game/common.mpq");
    const RunResult run = runExtraction(plainOptions(dir / "game", dir / "out", 2));
    ASSERT_TRUE(run.ok) << run.err;
    const std::string out = dir / "out/expansions/wotlk";
    EXPECT_EQ(filesBelow(out), (Files{{"large.bin", large}, {"stored.bin", large}, {"exact.bin", exact}}));
    // `at` throws if the entry is missing; the size must be the whole of the data, not one piece.
    EXPECT_EQ(loadManifest(out + "/manifest.json").at("large.bin").size, large.size());
}

TEST(ExtractionReadPath, SizesThatLieFailTheFileAndCostNothing) {
    TempDir dir;
    const std::string stored = "stored content of a file whose stated size lies";
    const std::vector<uint8_t> packed = ramp(20000, 5);
    const std::string path = MpqBuilder()
                                 .add("Larger.txt", stored, MpqCompression::None)
                                 .add("Smaller.txt", stored + " too", MpqCompression::None)
                                 .add("Piece.txt", stored + " in one piece", MpqCompression::None, MpqLayout::SingleUnit)
                                 .add("Huge.bin", packed)
                                 .add("Shrunk.bin", packed)
                                 .add("Fine.txt", std::string("fine"))
                                 .write(dir / "game/common.mpq");
    // 40 bytes more than the stored data holds.
    varnu::test::claimFileSize(path, "Larger.txt", static_cast<uint32_t>(stored.size() + 40));
    // Each of these claims less than the data holds.
    varnu::test::claimFileSize(path, "Smaller.txt", 10);
    varnu::test::claimFileSize(path, "Piece.txt", 10);  // StormLib would read all it stores into 10 bytes
    // Huge.bin claims 0x7FFFFFFF bytes where only 20000 are stored.
    varnu::test::claimFileSize(path, "Huge.bin", 0x7FFFFFFF);  // 2 GiB that are not there
    varnu::test::claimFileSize(path, "Shrunk.bin", 5000);
    const RunResult run = runExtraction(plainOptions(dir / "game", dir / "out"));
    EXPECT_TRUE(run.ok) << run.err;
    // Fine.txt is the 1 extracted file; the 5 lying files fail.
    EXPECT_NE(run.out.find("Extracted 1 files (0 MB), 0 skipped, 5 failed\n"), std::string::npos) << run.out << run.err;
    // Each is named, and nothing of them is left in the output, under its name or another.
    for (const char* name : {"Larger.txt", "Smaller.txt", "Piece.txt", "Huge.bin", "Shrunk.bin"}) {
        // A lie may be caught by the read or by the CRC check afterwards; either line is accepted.
        EXPECT_TRUE(run.err.find("FAILED read: " + std::string(name) + " (size=") != std::string::npos ||
                    run.err.find("FAILED check: " + std::string(name) + " in ") != std::string::npos)
            << name << "\n" << run.err;
    }
    // Two entries in the snapshot, so no partial or renamed file is left from the failures.
    EXPECT_EQ(treeSnapshot(dir / "out/expansions/wotlk").size(), 2u);  // fine.txt and the manifest
}

TEST(ExtractionReadPath, DamagedArchivesAreRefusedAndTheRestExtracted) {
    struct Case {
        const char* name;
        uint64_t offset;
        uint32_t value;
        bool wide;  // a 32-bit field, else 16-bit
        std::string reason;
    };
    namespace header = varnu::test::mpq_header;
    const Case cases[] = {
        {"sector shift 0", header::kSectorShift, 0, false, "a sector-size shift of 0, outside the 1 to 12 real archives use"},
        {"sector shift 30", header::kSectorShift, 30, false, "a sector-size shift of 30, outside the 1 to 12 real archives use"},
        {"hash table of 3 entries", header::kHashTableEntries, 3, true, "a hash table of 3 entries, not a power of two"},
        {"block table past the end", header::kBlockTableOffset, 0x7FFFFFF0, true, "the block table lies outside the file"},
    };
    // A fresh folder each case, so only this case's single damage is in play.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MpqBuilder().add("Base.txt", std::string("base")).write(dir / "game/common.mpq");
        const std::string patch = MpqBuilder().add("Patch.txt", std::string("patch")).write(dir / "game/patch.mpq");
        // Writes the value at the field's own width, 32 or 16 bits.
        if (c.wide) {
            varnu::test::patchU32(patch, c.offset, c.value);
        } else {
            varnu::test::patchU16(patch, c.offset, static_cast<uint16_t>(c.value));
        }
        const auto before = treeSnapshot(dir / "game");
        const RunResult run = runExtraction(plainOptions(dir / "game", dir / "out", 4));
        EXPECT_EQ(treeSnapshot(dir / "game"), before);
        // An archive that will not open fails the run, yet the other archive is still extracted.
        EXPECT_FALSE(run.ok);
        EXPECT_TRUE(hasLine(run.err, "  Failed to open: " + patch + ": " + c.reason)) << run.err;
        EXPECT_TRUE(hasLine(run.err, "The extraction is incomplete: 1 of the game's archives would not open")) << run.err;
        EXPECT_EQ(filesBelow(dir / "out/expansions/wotlk"), (Files{{"base.txt", {'b', 'a', 's', 'e'}}}));
    }
}

// The patch is a file found by the fuzzer, so each case stands beside a good base.
TEST(ExtractionReadPath, ArchivesThatTakeStormLibDownAreLeftOut) {
    // Archives the fuzzer found that StormLib asserts on while it opens them: as a patch of a
    // good game, each is named and left out (by our look at its tables where that finds the
    // damage), and the rest is extracted by this very process.
    const std::pair<const char*, const char*> cases[] = {
        {"het-table-assert", "StormLib ended the process reading it ("},
        {"bet-table-assert", "the BET table's counts do not fit it"},
    };
    for (const auto& [damaged, reason] : cases) {
        SCOPED_TRACE(damaged);
        TempDir dir;
        MpqBuilder().add("Base.txt", std::string("base")).write(dir / "game/common.mpq");
        const std::vector<uint8_t> bytes =
            varnu::readFileBytes(std::string(VARNU_SOURCE_DIR) + "/tests/fuzz/regressions/mpq/" + damaged);
        // An empty read would leave the case testing nothing.
        ASSERT_FALSE(bytes.empty());
        const std::string patch = dir.write("game/patch.mpq", bytes);
        const RunResult run = runExtraction(plainOptions(dir / "game", dir / "out", 2));
        EXPECT_FALSE(run.ok);
        // Found anywhere on the line rather than as a whole line, since the first reason continues
        // past its "(".
        EXPECT_NE(run.err.find("  Failed to open: " + patch + ": " + reason), std::string::npos)
            << run.err;
        EXPECT_EQ(filesBelow(dir / "out/expansions/wotlk"), (Files{{"base.txt", {'b', 'a', 's', 'e'}}}));
    }
}

TEST(ExtractionReadPath, DamagedPackedDataIsAFailedFileNeverAnEntry) {
    // Each damage leaves the archive's tables alone; the sector's own method must find it (or,
    // for a method without a check of its own, the size it must come out at, else the CRC-32 the
    // archive records). Every one fails on the read, never reaching the manifest.
    using varnu::test::mpqBlockOf;
    using varnu::test::flipStoredByte;
    using varnu::test::sectorOffsetsOf;
    using Damage = void (*)(const std::string& path, const std::string& name, size_t size);
    struct Case {
        const char* name;
        MpqCompression method;
        MpqLayout layout;
        Damage damage;
        const char* reason;  // null: the method has no check of its own, so its read or its CRC fails
    };
    // The last byte of a zlib stream is its Adler-32's, that of a bzip2 stream the CRC's of all it
    // holds: the sector unpacks whole, and only the stream's own check says it is not what was
    // packed.
    const Damage secondSectorsCheck = [](const std::string& path, const std::string& name, size_t) {
        flipStoredByte(path, name, sectorOffsetsOf(path, name)[2] - 1);
    };
    // The last byte of the member's stored data: the end of the one stream of a single unit.
    const Damage lastStoredByte = [](const std::string& path, const std::string& name, size_t) {
        flipStoredByte(path, name, mpqBlockOf(path, name).storedSize - 1);
    };
    // Twenty stored bytes fewer. A single unit's stream is then cut short; for sectors, the sector
    // table no longer fits.
    const Damage shrinkStoredSize = [](const std::string& path, const std::string& name, size_t) {
        varnu::test::MpqBlock block = mpqBlockOf(path, name);
        block.storedSize -= 20;
        varnu::test::setMpqBlock(path, name, block);
    };
    // A claimed size 1000 bytes below what the unit unpacks to.
    const Damage shrinkFileSize = [](const std::string& path, const std::string& name, size_t size) {
        varnu::test::claimFileSize(path, name, static_cast<uint32_t>(size - 1000));
    };
    const Case cases[] = {
        {"zlib sector whose Adler-32 fails", MpqCompression::Zlib, MpqLayout::Sectors, secondSectorsCheck,
         "the archive is damaged"},
        {"encrypted zlib sector whose Adler-32 fails", MpqCompression::Zlib, MpqLayout::Encrypted, lastStoredByte,
         "the archive is damaged"},
        {"zlib unit whose Adler-32 fails", MpqCompression::Zlib, MpqLayout::SingleUnit, lastStoredByte,
         "the archive is damaged"},
        {"zlib unit cut short by a shrunk stored size", MpqCompression::Zlib, MpqLayout::SingleUnit,
         shrinkStoredSize, "the archive is damaged"},
        {"zlib unit whose size shrank", MpqCompression::Zlib, MpqLayout::SingleUnit, shrinkFileSize,
         "the archive is damaged"},
        {"sectors whose stored size shrank", MpqCompression::Zlib, MpqLayout::Sectors, shrinkStoredSize,
         "its sector table is damaged"},
        {"bzip2 sector whose CRC fails", MpqCompression::Bzip2, MpqLayout::Sectors, secondSectorsCheck,
         "the archive is damaged"},
        {"PKWARE sector with a changed byte", MpqCompression::Pkware, MpqLayout::Sectors,
         [](const std::string& path, const std::string& name, size_t) {
             const std::vector<uint32_t> sectors = sectorOffsetsOf(path, name);
             // Midway into the second sector: offsets 40 and 1040 give byte 540.
             flipStoredByte(path, name, (sectors[1] + sectors[2]) / 2);
         },
         nullptr},
    };
    std::string words;
    // Words are appended until the text reaches 3 * 4096 + 100 = 12388 bytes; the content takes
    // exactly that many.
    for (int i = 0; words.size() < 3 * 4096 + 100; ++i) words += "sector" + std::to_string(i % 97) + " ";
    const std::vector<uint8_t> content(words.begin(), words.begin() + 3 * 4096 + 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path =
            MpqBuilder().add("Damaged.bin", content, c.method, c.layout).add("Fine.txt", std::string("fine")).write(
                dir / "game/common.mpq");
        c.damage(path, "Damaged.bin", content.size());
        const RunResult run = runExtraction(plainOptions(dir / "game", dir / "out"));
        EXPECT_TRUE(run.ok) << run.err;
        // Fine.txt extracted and Damaged.bin failed, so a damaged member fails only itself and the
        // run stays ok.
        EXPECT_NE(run.out.find("Extracted 1 files (0 MB), 0 skipped, 1 failed\n"), std::string::npos) << run.out;
        if (c.reason) {
            EXPECT_NE(run.err.find("  FAILED read: Damaged.bin (size="), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(") in " + path + ": " + c.reason + "\n"), std::string::npos) << run.err;
        } else {
            EXPECT_TRUE(run.err.find("  FAILED read: Damaged.bin (size=") != std::string::npos ||
                        run.err.find("  FAILED check: Damaged.bin in ") != std::string::npos)
                << run.err;
        }
        const std::string out = dir / "out/expansions/wotlk";
        EXPECT_EQ(filesBelow(out), (Files{{"fine.txt", {'f', 'i', 'n', 'e'}}}));
        // A failed read must leave no entry, or the manifest would describe a file that is not
        // there.
        EXPECT_EQ(loadManifest(out + "/manifest.json").count("damaged.bin"), 0u);
    }
}

TEST(ExtractionReadPath, FilesTheTablesHoldWhereStormLibDoesNotTakeThemAreNamedAndCounted) {
    // The game's copy of each file in common-2.MPQ, whose tables come first; older copies in
    // common.mpq, which must not stand in for the game's.
    constexpr int kFiles = 8;
    const auto nameOf = [](int file) { return "World\\File" + std::to_string(file) + ".txt"; };
    // File 5 is 3000 + 500 = 3500 bytes, the size in its expected line. Edition 7 marks the game's
    // copy, edition 3 the older one.
    const auto contentOf = [](int file, uint8_t edition) { return ramp(3000 + 100 * file, edition); };
    using Damage = std::function<void(const std::string& archive)>;
    // Truncates the archive where a file's data begin, or halfway into them. The tables, written
    // first, stay whole.
    const auto cutAt = [&nameOf](int file, bool midway) {
        return [&nameOf, file, midway](const std::string& archive) {
            // The cases expect every file from the cut file on to lie at or past the cut.
            const varnu::test::MpqBlock block = varnu::test::mpqBlockOf(archive, nameOf(file));
            fs::resize_file(archive, block.offset + (midway ? block.storedSize / 2 : 0));
        };
    };
    struct Case {
        const char* name;
        Damage damage;
        int firstLost;              // the files from here on are lost
        std::vector<std::string> lines;  // of standard error, one a lost file
    };
    const Case cases[] = {
        {"cut where a file's data begin", cutAt(5, false), 5,
         {"  FAILED open: World\\File5.txt in %: its data lie past the end of the file",
          "  FAILED open: World\\File6.txt in %: its data lie past the end of the file",
          "  FAILED open: World\\File7.txt in %: its data lie past the end of the file",
          "  FAILED open: World\\File8.txt in %: its data lie past the end of the file"}},
        {"cut inside a file's data", cutAt(5, true), 5,
         {"  FAILED read: World\\File5.txt (size=3500) in %: its data lies outside the archive",
          "  FAILED open: World\\File6.txt in %: its data lie past the end of the file",
          "  FAILED open: World\\File7.txt in %: its data lie past the end of the file",
          "  FAILED open: World\\File8.txt in %: its data lie past the end of the file"}},
        {"a file stating 2 GiB",
         [&nameOf](const std::string& archive) { varnu::test::claimFileSize(archive, nameOf(8), 0x80000000); }, 8,
         {"  FAILED open: World\\File8.txt in %: it states a size of 2147483648 bytes, 2 GiB or more"}},
        {"a name leading past the block table",
         [&nameOf](const std::string& archive) { varnu::test::pointNameAtBlock(archive, nameOf(8), 1000); }, 8,
         {"  FAILED open: World\\File8.txt in %: its hash entry leads past the block table"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MpqBuilder common, game;
        // Tables first, so the truncation cuts data and never the tables that name the files.
        game.tablesFirst();
        for (int file = 1; file <= kFiles; ++file) {
            common.add(nameOf(file), contentOf(file, 3));
            game.add(nameOf(file), contentOf(file, 7));
        }
        // Older copies in a lower-priority archive: the expected tree holds none of them.
        common.write(dir / "game/common.mpq");
        const std::string archive = game.write(dir / "game/common-2.MPQ");
        c.damage(archive);

        const RunResult run = runExtraction(plainOptions(dir / "game", dir / "out"));
        EXPECT_TRUE(run.ok) << run.err;
        // From firstLost to kFiles: 8 - 5 + 1 = 4 files, or 1 when firstLost is 8.
        const uint64_t lost = kFiles - c.firstLost + 1;
        // The count of files takes in the failed ones: all 8 members are counted.
        EXPECT_EQ(run.counts.files, uint64_t(kFiles));
        EXPECT_EQ(run.counts.failed, lost);
        EXPECT_TRUE(hasLine(run.out, "  Extracted " + std::to_string(kFiles - lost) + " files (0 MB), 0 skipped, " +
                                         std::to_string(lost) + " failed"))
            << run.out;
        for (std::string line : c.lines) {
            // Puts the damaged archive's path in place of the "%".
            line.replace(line.find('%'), 1, archive);
            EXPECT_TRUE(hasLine(run.err, line)) << line << "\n" << run.err;
        }
        // The lost files are each reported by name; no line of that wording appears.
        EXPECT_EQ(run.err.find("lead to no file"), std::string::npos) << run.err;
        Files expected;
        for (int file = 1; file < c.firstLost; ++file) {
            expected["world/file" + std::to_string(file) + ".txt"] = contentOf(file, 7);
        }
        // Only the files before the damage come out, each the game's edition.
        EXPECT_EQ(filesBelow(dir / "out/expansions/wotlk"), expected);
        EXPECT_EQ(loadManifest(dir / "out/expansions/wotlk/manifest.json").size(), expected.size());
    }
}

// Update archives of a Cataclysm installation: files they update come out with their updates
// applied, under their own names, and an update that cannot be applied leaves the earlier copy
// standing (or the file out), with a line, and never a patch written as the file.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <StormLib.h>
#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "tests/support/mpq_builder.h"
#include "tests/support/mpq_edit.h"
#include "tests/support/mpq_patch.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/extraction_run.h"
#include "tools/crc32.h"
#include "tools/manifest.h"

using varnu::test::filesBelow;
using varnu::test::hasLine;
using varnu::test::MpqBuilder;
using varnu::test::MpqLayout;
using varnu::test::MpqPatchKind;
using varnu::test::plainOptions;
using varnu::test::runExtraction;
using varnu::test::RunResult;
using varnu::test::TempDir;
using varnu::tools::loadManifest;
namespace header = varnu::test::mpq_patch_header;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the string's characters as bytes, with no terminator.
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Fills a deterministic buffer in which each byte is first plus a value from 0 to 22; with first
// 'a', i = 1 gives 'a' + 3, and i = 57 gives (171 + 1) % 23 = 11, so 'a' + 11.
Bytes sample(size_t size, char first) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + (i * 3 + i / 57) % 23);
    return bytes;
}

// The three map editions differ in size (7000, 9500 and 8000 bytes) and in starting letter, so a
// size check in the manifest alone tells which one came out.
const Bytes kMapOld = sample(7000, 'a');
const Bytes kMapNew = sample(9500, 'c');
const Bytes kMapNewer = sample(8000, 'e');
const Bytes kTextOld = sample(5000, 'A');
// Two editions of the locale table, of different lengths.
const Bytes kTableOld = bytesOf("table of the locale, first edition");
const Bytes kTableNew = bytesOf("table of the locale, second edition, longer");

// One worker with the enUS locale from plainOptions, switched to the cata expansion, so output
// lands under expansions/cata.
RunResult extractCata(const std::string& dataDir, const std::string& outputDir) {
    varnu::tools::Extractor::Options options = plainOptions(dataDir, outputDir);
    options.expansion = "cata";
    return runExtraction(options);
}

// Text with every change of its letters: bsdiff's additions are then not zero.
Bytes edited(Bytes bytes) {
    // Replaces every 40th byte from the start; 5000 bytes get 125 changes.
    for (size_t i = 0; i < bytes.size(); i += 40) bytes[i] = '#';
    return bytes;
}

}  // namespace

// One file is chained through two base update archives, and another is updated by a single-unit
// BSD0. A whole new file under the prefix comes out as is, a member outside the prefix is left
// out, and the locale table is updated from the locale's own update archive.
TEST(ExtractionUpdates, AppliesUpdatesUnderTheFilesOwnNames) {
    const TempDir dir;
    const std::string data = dir.mkdir("game/Data");
    MpqBuilder().add("World\\Map.adt", kMapOld).add("World\\Text.txt", kTextOld).add("World\\Kept.txt", "kept")
        .write(data + "/art.mpq");
    MpqBuilder().add("DBFilesClient\\Table.dbc", kTableOld).write(data + "/enUS/locale-enUS.MPQ");
    MpqBuilder()
        .addPatchMetadata("base")
        .addUpdate("base\\World\\Map.adt", kMapOld, kMapNew)
        .addUpdate("base\\World\\Text.txt", kTextOld, edited(kTextOld), MpqPatchKind::Bsd0, MpqLayout::SingleUnit)
        .add("base\\Interface\\New.blp", "a new whole file")
        .add("Stray.txt", "outside the prefix")
        .write(data + "/wow-update-base-13164.MPQ");
    // This second archive's update starts from kMapNew, the edition the first archive makes, so
    // the map ends as kMapNewer only if both apply in order.
    MpqBuilder()
        .addPatchMetadata("base")
        .addUpdate("base\\World\\Map.adt", kMapNew, kMapNewer)
        .write(data + "/wow-update-base-13205.MPQ");
    MpqBuilder()
        .addPatchMetadata("enUS")
        .addUpdate("enUS\\DBFilesClient\\Table.dbc", kTableOld, kTableNew, MpqPatchKind::Bsd0)
        .write(data + "/enUS/wow-update-enUS-13205.MPQ");

    const RunResult run = extractCata(dir / "game", dir / "out");
    ASSERT_TRUE(run.ok) << run.err;
    // Names come out lower case with forward slashes; Stray.txt and the patch metadata never
    // appear.
    const std::map<std::string, Bytes> expected = {
        {"world/map.adt", kMapNewer},
        {"world/text.txt", edited(kTextOld)},
        {"world/kept.txt", bytesOf("kept")},
        {"interface/new.blp", bytesOf("a new whole file")},
        {"dbfilesclient/table.dbc", kTableNew},
    };
    EXPECT_EQ(filesBelow(dir / "out/expansions/cata"), expected);
    const varnu::tools::ManifestMap manifest = loadManifest(dir / "out/expansions/cata/manifest.json");
    // Exactly one manifest entry per file written, so no left-out member gets an entry.
    ASSERT_EQ(manifest.size(), expected.size());
    // Entries are keyed by the lower-case backslash name, while the path uses forward slashes;
    // size and CRC must be those of the fully updated edition.
    const varnu::tools::ManifestEntry& map = manifest.at("world\\map.adt");
    EXPECT_EQ(map.path, "world/map.adt");
    EXPECT_EQ(map.size, kMapNewer.size());
    EXPECT_EQ(map.crc32, varnu::tools::crc32Of(kMapNewer.data(), static_cast<uint32_t>(kMapNewer.size())));
    // The stray member is reported as a count of files outside the prefix, naming the archive it
    // came from.
    EXPECT_TRUE(hasLine(run.err, "  Left out 1 files outside the prefix base\\ of the update archive " + data +
                                     "/wow-update-base-13164.MPQ"))
        << run.err;
    // Every update in this test applies, so no left-out line may appear.
    EXPECT_EQ(run.err.find("Left out the update"), std::string::npos) << run.err;
}

// Chains of updates across the update archives, each applied to what the one before it made,
// whatever their transforms; a step the file has had already is passed over, and a step for
// another edition is left out while the next still applies.
TEST(ExtractionUpdates, AppliesEachChainOfUpdatesInLoadOrder) {
    // Editions by index: 0 old, 1 old edited, 2 new, 3 new edited; each step's from and to index
    // into this array.
    const Bytes editions[] = {kMapOld, edited(kMapOld), kMapNew, edited(kMapNew)};
    struct Step {
        MpqPatchKind kind;
        int from, to;  // editions
        MpqLayout layout;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int result;
        std::vector<size_t> leftOut;  // the steps left out
        bool locale;  // the file and its updates in the locale's archives
    };
    constexpr MpqLayout kSectors = MpqLayout::Sectors;
    constexpr MpqLayout kOnePiece = MpqLayout::SingleUnit;
    constexpr MpqPatchKind kCopy = MpqPatchKind::Copy;
    constexpr MpqPatchKind kPacked = MpqPatchKind::Bsd0;  // edition 0 to 1 and 2 to 3 pack well
    constexpr MpqPatchKind kUnpacked = MpqPatchKind::Bsd0Unpacked;
    // In "a step applied already" the second COPY meets a file already at edition 2 and is passed
    // over with no line. In "a step for another edition" step 1 starts from edition 1 while the
    // file is at 2, so it is left out with a line and step 2 still applies.
    const Case cases[] = {
        {"COPY", {{kCopy, 0, 2, kSectors}}, 2, {}, false},
        {"BSD0, run-length packed", {{kPacked, 0, 1, kOnePiece}}, 1, {}, false},
        {"BSD0, not packed", {{kUnpacked, 0, 2, kSectors}}, 2, {}, false},
        {"COPY then BSD0", {{kCopy, 0, 2, kSectors}, {kPacked, 2, 3, kSectors}}, 3, {}, false},
        {"BSD0 then COPY", {{kPacked, 0, 1, kSectors}, {kCopy, 1, 2, kOnePiece}}, 2, {}, false},
        {"COPY, COPY, BSD0", {{kCopy, 0, 1, kOnePiece}, {kCopy, 1, 2, kSectors}, {kUnpacked, 2, 3, kSectors}}, 3, {},
         false},
        {"BSD0, COPY, BSD0", {{kPacked, 0, 1, kSectors}, {kCopy, 1, 2, kSectors}, {kPacked, 2, 3, kOnePiece}}, 3, {},
         false},
        {"a step applied already", {{kCopy, 0, 2, kSectors}, {kCopy, 0, 2, kSectors}, {kPacked, 2, 3, kSectors}}, 3,
         {}, false},
        {"a step for another edition",
         {{kCopy, 0, 2, kSectors}, {kUnpacked, 1, 3, kSectors}, {kPacked, 2, 3, kSectors}}, 3, {1}, false},
        {"a locale update", {{kPacked, 0, 1, kSectors}, {kCopy, 1, 3, kSectors}}, 3, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const std::string data = dir.mkdir("game/Data");
        // Update members carry the base or enUS prefix, matching the archive they sit in.
        const std::string prefix = c.locale ? "enUS" : "base";
        MpqBuilder().add("World\\Kept.txt", "kept").write(data + "/art.mpq");
        // The file to update is in world.mpq, or in the locale archive for the locale case, while
        // art.mpq holds a file no update touches.
        MpqBuilder().add("World\\Map.adt", kMapOld).write(data + (c.locale ? "/enUS/locale-enUS.MPQ" : "/world.mpq"));
        std::vector<std::string> updates;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            // Archives are numbered 13164, 13165 and on in step order, which the expected results
            // take as the order the steps apply.
            const std::string archive = (c.locale ? "/enUS/wow-update-enUS-" : "/wow-update-base-") +
                                        std::to_string(13164 + i) + ".MPQ";
            // Keeps each archive's path as written, so the left-out lines can be matched by the
            // step's index.
            updates.push_back(MpqBuilder()
                                  .addPatchMetadata(prefix)
                                  .addUpdate(prefix + "\\World\\Map.adt", editions[step.from], editions[step.to],
                                             step.kind, step.layout)
                                  .write(data + archive));
        }

        const RunResult run = extractCata(dir / "game", dir / "out");
        EXPECT_TRUE(run.ok) << run.err;
        const Bytes& result = editions[c.result];
        const std::map<std::string, Bytes> expected = {{"world/map.adt", result}, {"world/kept.txt", bytesOf("kept")}};
        EXPECT_EQ(filesBelow(dir / "out/expansions/cata"), expected);
        const varnu::tools::ManifestEntry map =
            loadManifest(dir / "out/expansions/cata/manifest.json").at("world\\map.adt");
        EXPECT_EQ(map.size, result.size());
        EXPECT_EQ(map.crc32, varnu::tools::crc32Of(result.data(), static_cast<uint32_t>(result.size())));
        // The number of left-out lines must equal the steps listed as left out, zero in most
        // cases.
        EXPECT_EQ(varnu::test::countOf(run.err, "Left out the update"), c.leftOut.size()) << run.err;
        for (const size_t step : c.leftOut) {
            EXPECT_TRUE(hasLine(run.err, "  Left out the update " + prefix + "\\World\\Map.adt from " + updates[step] +
                                             ": it updates another edition of the file: neither its MD5 before nor "
                                             "its MD5 after is the file's; the earlier copy stands"))
                << run.err;
        }
    }
}

// Each damage leaves the earlier copy standing, named in a line; the run lives and succeeds.
TEST(ExtractionUpdates, LeavesOutUpdatesThatCannotBeApplied) {
    using Damage = std::function<void(const std::string& update)>;
    const std::string member = "base\\World\\Map.adt";
    // Builds a damage that overwrites one 32-bit value at an offset from the start of the member's
    // block in the written archive. Offset 0 set to 0x1000 claims a patch information length of
    // 4096, and offset 8 set to 32u << 20 states a 32 MiB patch.
    const auto atMember = [&member](uint64_t offset, uint32_t value) {
        return [&member, offset, value](const std::string& update) {
            varnu::test::patchU32(update, varnu::test::mpqBlockOf(update, member).offset + offset, value);
        };
    };
    struct Case {
        const char* name;
        std::function<Bytes()> patch;  // empty: the sound one
        Damage damage;                 // empty: none
        const char* reason;
    };
    // Builds a damage that rewrites the size the archive states for the member.
    const auto claims = [&member](uint32_t size) {
        return [&member, size](const std::string& update) { varnu::test::claimFileSize(update, member, size); };
    };
    // A sound COPY patch from the old to the new map, which the next cases then corrupt.
    const auto copy = [] { return varnu::test::mpqPatch(kMapOld, kMapNew, MpqPatchKind::Copy); };
    const Case cases[] = {
        {"patch information longer than 28 bytes", {}, atMember(0, 0x1000),
         "its patch information claims a length of 4096 bytes, not 28"},
        {"patch size beyond the member", {}, atMember(8, 32u << 20), "its sector table lies outside the archive"},
        {"patch header sizes lying",
         [&copy] {
             Bytes patch = copy();
             // Overwrites the patch size in the patch header with 40, which the expected line
             // reports.
             varnu::test::putU32(patch, header::kPatchSize, 40);
             return patch;
         },
         {}, "its patch header states a patch size of 40"},
        {"a COPY whose MD5 after does not match",
         [&copy] {
             Bytes patch = copy();
             // Flips every bit of one byte, the one the expected reason ties to the MD5 after, so
             // the built file no longer matches it.
             patch[header::kMd5BlockSize + 4 + 16] ^= 0xFF;
             return patch;
         },
         {}, "applying it failed: the file it makes is not the one it names by its MD5"},
        {"a BSD0 whose MD5 after does not match",
         [] {
             Bytes patch = varnu::test::mpqPatch(kMapOld, kMapNew, MpqPatchKind::Bsd0);
             patch[header::kMd5BlockSize + 4 + 16] ^= 0xFF;
             return patch;
         },
         {}, "applying it failed: the file it makes is not the one it names by its MD5"},
        {"a BSD0 whose control record moves before the start of the old file",
         [] { return varnu::test::mpqPatchMovingBack(kMapOld, 8192); },
         {}, "a bsdiff control record moves before the start of the old file"},
        // A member of 2 GiB or more StormLib does not take: the archive holds it all the same.
        {"a member stating 2 GiB", {}, claims(0x80000000), "it states a size of 2147483648 bytes, 2 GiB or more"},
        {"a member stating just below 2 GiB", {}, claims(0x7FFFFFFF), "it builds a file of more than 256 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const std::string data = dir.mkdir("game/Data");
        MpqBuilder().add("World\\Map.adt", kMapOld).add("World\\Kept.txt", "kept").write(data + "/art.mpq");
        MpqBuilder update;
        update.addPatchMetadata("base");
        // A case with its own patch bytes stores them raw, with the size-after read from the
        // patch; otherwise a sound old-to-new update is stored.
        if (c.patch) {
            const Bytes patch = c.patch();
            update.addRawUpdate(member, patch, varnu::test::mpqPatchSizeAfter(patch));
        } else {
            update.addUpdate(member, kMapOld, kMapNew);
        }
        const std::string updatePath = update.write(data + "/wow-update-base-13164.MPQ");
        // The damage edits the archive file on disk after it has been written.
        if (c.damage) c.damage(updatePath);

        const RunResult run = extractCata(dir / "game", dir / "out");
        EXPECT_TRUE(run.ok) << run.err;
        // Each left-out line names the member, the archive path and the case's reason, then says
        // the earlier copy stands.
        EXPECT_TRUE(hasLine(run.err, "  Left out the update " + member + " from " + updatePath + ": " + c.reason +
                                         "; the earlier copy stands"))
            << run.err;
        EXPECT_TRUE(hasLine(run.err, "  The updates of 1 files could not be applied: their earlier copies were "
                                     "extracted where there were any"))
            << run.err;
        // The earlier copy is not the game's file: it counts as failed, in the summary and for the
        // caller.
        EXPECT_TRUE(hasLine(run.out, "  Extracted 1 files (0 MB), 0 skipped, 1 failed")) << run.out;
        // The map whose update failed counts once as failed and once as outdated.
        EXPECT_EQ(run.counts.failed, 1u);
        EXPECT_EQ(run.counts.outdated, 1u);
        // The map stays at its old edition, and the manifest records that edition's size.
        const std::map<std::string, Bytes> expected = {{"world/map.adt", kMapOld}, {"world/kept.txt", bytesOf("kept")}};
        EXPECT_EQ(filesBelow(dir / "out/expansions/cata"), expected);
        EXPECT_EQ(loadManifest(dir / "out/expansions/cata/manifest.json").at("world\\map.adt").size, kMapOld.size());
    }
}

// An update whose file is in no earlier archive is left out with a line; nothing is written for it
// and the run still succeeds.
TEST(ExtractionUpdates, LeavesOutAnUpdateWithoutAnEarlierCopy) {
    const TempDir dir;
    const std::string data = dir.mkdir("game/Data");
    MpqBuilder().add("World\\Kept.txt", "kept").write(data + "/art.mpq");
    const std::string update = MpqBuilder()
                                   .addPatchMetadata("base")
                                   .addUpdate("base\\World\\Gone.adt", kMapOld, kMapNew)
                                   .write(data + "/wow-update-base-13164.MPQ");

    const RunResult run = extractCata(dir / "game", dir / "out");
    EXPECT_TRUE(run.ok) << run.err;
    EXPECT_TRUE(hasLine(run.err, "  Left out the update base\\World\\Gone.adt from " + update +
                                     ": no earlier archive holds the whole file it updates"))
        << run.err;
    const std::map<std::string, Bytes> expected = {{"world/kept.txt", bytesOf("kept")}};
    EXPECT_EQ(filesBelow(dir / "out/expansions/cata"), expected);
}

TEST(ExtractionUpdates, AnUpdateFlagOutsideTheUpdateArchivesIsNeverReadAsTheFile) {
    // One flipped flag bit makes a member of an ordinary archive an incremental update: it holds
    // no patch to apply, and is never read, nor written, as if it were the file.
    struct Case {
        const char* name;
        bool earlierCopy;
        const char* reason;
        const char* summary;
    };
    const Case cases[] = {
        {"over an earlier copy", true, "an update outside the update archives; the earlier copy stands",
         "  Extracted 1 files (0 MB), 0 skipped, 1 failed"},
        {"over nothing", false, "no earlier archive holds the whole file it updates",
         "  Extracted 1 files (0 MB), 0 skipped, 1 failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        MpqBuilder common;
        common.add("World\\Kept.txt", "kept");
        // The earlier copy is present only in the first case.
        if (c.earlierCopy) common.add("World\\Map.adt", kMapOld);
        common.write(dir / "game/common.mpq");
        // The patch archive holds the whole new map; its block's flags are then read, given the
        // patch-file flag and written back.
        const std::string patch = MpqBuilder().add("World\\Map.adt", kMapNew).write(dir / "game/patch.mpq");
        varnu::test::MpqBlock block = varnu::test::mpqBlockOf(patch, "World\\Map.adt");
        block.flags |= MPQ_FILE_PATCH_FILE;
        varnu::test::setMpqBlock(patch, "World\\Map.adt", block);

        // Default options keep the wotlk expansion, so output lands under expansions/wotlk.
        const RunResult run = runExtraction(plainOptions(dir / "game", dir / "out"));
        EXPECT_TRUE(run.ok) << run.err;
        EXPECT_TRUE(hasLine(run.err, "  Left out the update World\\Map.adt from " + patch + ": " + c.reason)) << run.err;
        // In both cases only Kept.txt counts as extracted and the map counts as failed, even where
        // its earlier copy is written.
        EXPECT_TRUE(hasLine(run.out, c.summary)) << run.out;
        std::map<std::string, Bytes> expected = {{"world/kept.txt", bytesOf("kept")}};
        if (c.earlierCopy) expected["world/map.adt"] = kMapOld;
        EXPECT_EQ(filesBelow(dir / "out/expansions/wotlk"), expected);
    }
}

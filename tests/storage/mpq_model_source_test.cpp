/*
 * Tests the model source opened over a folder of MPQ archives. Each test writes archives into a
 * temporary folder with the builder, sometimes damages or edits them, opens the source through
 * open(), and checks what read and readById return. A read takes a path and a byte limit, where 0
 * means the whole file. A name present in several archives comes from the later one (patch over
 * common), unless that copy is empty, damaged, an update or claims a size its bytes cannot give;
 * then the earlier archive's copy is returned. Other tests cover error texts, folder permissions,
 * archives left unchanged and reads from several threads at once.
 */
#include "storage/mpq_model_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_bytes.h"
#include "tests/support/capture.h"
#include "tests/support/memory_use.h"
#include "tests/support/mpq_builder.h"
#include "tests/support/mpq_edit.h"
#include "tests/support/process.h"
#include "tests/support/byte_writer.h"
#include "tests/support/temp_dir.h"

using varnu::assets::ModelSource;
using varnu::assets::openMpqModelSource;
using varnu::test::MpqBuilder;
using varnu::test::MpqCompression;
using varnu::test::MpqLayout;
using varnu::test::StreamCapture;
using varnu::test::patternBytes;
using varnu::test::TempDir;

namespace {

// Opens the source with the archive listing's own lines kept out of the test output.
std::unique_ptr<ModelSource> open(const std::string& installDir, std::string* error,
                                  const std::string& expansion = "wotlk") {
    // Both captures are scoped to this call, so together they cover all of openMpqModelSource.
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    return openMpqModelSource(installDir, expansion, error);
}

// Stored names use backslashes, the archives' own separator; reads in the tests also pass the
// forward-slash form.
const std::string kBear = "Creature\\Bear\\Bear.m2";
// The base and patch bears differ in size (500 against 400) and in pattern seed, so an equality
// check tells which archive a read came from.
const std::vector<uint8_t> kBaseBear = patternBytes(500, 1);
const std::vector<uint8_t> kPatchBear = patternBytes(400, 2);
const std::vector<uint8_t> kTree = patternBytes(300, 3);

// A Wrath installation: the base archive and a patch that replaces the bear.
void writeBaseAndPatch(const TempDir& dir) {
    // common.mpq holds both files and patch.mpq only the bear, so a tree read must come from the
    // base and a bear read shows whether the patch won.
    MpqBuilder().add(kBear, kBaseBear).add("World\\Tree.m2", kTree).write(dir / "Data/common.mpq");
    MpqBuilder().add(kBear, kPatchBear).write(dir / "Data/patch.mpq");
}

}  // namespace

TEST(MpqModelSource, PatchArchiveWinsOverTheBase) {
    TempDir dir;
    writeBaseAndPatch(dir);
    // A sentinel: a successful open must leave the error string as it was.
    std::string error = "untouched";
    const std::unique_ptr<ModelSource> source = open(dir.path(), &error);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(error, "untouched");
    // "/" becomes the archives' "\"; the name hash ignores case.
    EXPECT_EQ(source->read("Creature/Bear/Bear.m2", 0), kPatchBear);
    EXPECT_EQ(source->read("creature/bear/bear.m2", 0), kPatchBear);
    EXPECT_EQ(source->read("Creature\\Bear\\Bear.m2", 0), kPatchBear);
    EXPECT_EQ(source->read("World/Tree.m2", 0), kTree);
    EXPECT_TRUE(source->read("World/Missing.m2", 0).empty());
    EXPECT_TRUE(source->read("/World/Tree.m2", 0).empty());  // a leading separator stays part of the name
    // Each of these ids, including 0 and the uint32 maximum, reads as empty from these archives.
    for (uint32_t id : {0u, 1u, 1001u, 0xFFFFFFFFu}) EXPECT_TRUE(source->readById(id).empty()) << id;
}

TEST(MpqModelSource, ByteLimits) {
    TempDir dir;
    const std::vector<uint8_t> small = patternBytes(100, 4);
    const std::vector<uint8_t> big = patternBytes(1000000, 5);
    // Three members: a 100-byte one, a one-million-byte one with the builder's default
    // compression, and the same million bytes with MpqCompression::None, so the limit is checked
    // on packed and stored data alike.
    MpqBuilder()
        .add("small.m2", small)
        .add("big.m2", big)
        .add("stored.m2", big, MpqCompression::None)
        .write(dir / "common.mpq");
    const std::unique_ptr<ModelSource> source = open(dir.path(), nullptr);
    ASSERT_TRUE(source);
    struct Case {
        const char* path;
        size_t maxBytes;
        size_t expected;
    };
    // A limit of 0 returns the whole file, and any other limit returns the smaller of the limit
    // and the size: big.m2 at 4096 gives 4096, small.m2 at 99 gives 99, and small.m2 at 4096 gives
    // its whole 100.
    const Case cases[] = {
        {"small.m2", 4096, 100},   {"small.m2", 0, 100},        {"small.m2", 100, 100}, {"small.m2", 99, 99},
        {"big.m2", 4096, 4096},    {"big.m2", 0, 1000000},      {"big.m2", 1, 1},
        {"stored.m2", 4096, 4096}, {"stored.m2", 0, 1000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " limit " + std::to_string(c.maxBytes));
        const std::vector<uint8_t> bytes = source->read(c.path, c.maxBytes);
        // stored.m2 holds big's bytes, so only small.m2 compares against small.
        const std::vector<uint8_t>& whole = std::string(c.path) == "small.m2" ? small : big;
        ASSERT_EQ(bytes.size(), c.expected);
        // Each result must be a prefix of the whole file, not merely of the right length.
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), whole.begin()));
    }
}

TEST(MpqModelSource, EmptyEntryFallsThroughToAnEarlierArchive) {
    TempDir dir;
    MpqBuilder().add(kBear, kBaseBear).addEmpty("blank.txt").write(dir / "Data/common.mpq");
    // The patch's bear is an empty entry, so the base's 500 bytes must win with and without a
    // limit. blank.txt is empty in both archives, so no earlier copy can serve it and its read is
    // empty.
    MpqBuilder().addEmpty(kBear).addEmpty("blank.txt").write(dir / "Data/patch.mpq");
    const std::unique_ptr<ModelSource> source = open(dir.path(), nullptr);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->read("Creature/Bear/Bear.m2", 0), kBaseBear);
    EXPECT_EQ(source->read("Creature/Bear/Bear.m2", 4096), kBaseBear);
    EXPECT_TRUE(source->read("blank.txt", 0).empty());
}

TEST(MpqModelSource, FailedReadFallsThroughToAnEarlierArchive) {
    TempDir dir;
    writeBaseAndPatch(dir);
    // The patch's bear compresses well, so its sectors are stored as zlib streams; damaging the
    // first one makes the read fail before it delivers anything. The archive's only file follows
    // the 32-byte header and begins with its sector offsets; each sector begins with the
    // compression byte, 2 for zlib.
    std::string text;
    while (text.size() < 10000) text += "bear bear bear ";
    const std::string patch = MpqBuilder().add(kBear, text).write(dir / "Data/patch.mpq");
    std::vector<uint8_t> archive = varnu::readFileBytes(patch);
    constexpr size_t kFileStart = 32;
    ASSERT_GT(archive.size(), kFileStart + 4);
    // The file's first 32-bit sector offset counts from the file start; only its low two bytes are
    // read, which is enough for an archive this small. For example, bytes 0x0C 0x00 give sector =
    // 32 + 12 = 44.
    const size_t sector = kFileStart + archive[kFileStart] + (archive[kFileStart + 1] << 8);
    // At least 12 bytes must lie past the sector start for the overwrite below.
    ASSERT_LT(sector + 12, archive.size());
    ASSERT_EQ(archive[sector], 0x02);
    // Overwrites the 11 bytes after the method byte, the start of the zlib stream, with 0xFF,
    // which breaks the stream's header.
    std::fill(archive.begin() + sector + 1, archive.begin() + sector + 12, 0xFF);
    ASSERT_TRUE(varnu::writeFileBytes(patch, archive.data(), archive.size()));

    const std::unique_ptr<ModelSource> source = open(dir.path(), nullptr);
    ASSERT_TRUE(source);
    // The patch copy cannot be read, so the bear comes from common.mpq.
    EXPECT_EQ(source->read("Creature/Bear/Bear.m2", 0), kBaseBear);
}

TEST(MpqModelSource, ASizeThatLiesFallsThroughAndCostsNothing) {
    // The patch's bear in sectors claims 2 GiB, its tree in one piece 256 MiB; neither is there.
    TempDir dir;
    writeBaseAndPatch(dir);
    const std::string patch = MpqBuilder()
                                  .add(kBear, kPatchBear)
                                  .add("World\\Tree.m2", kTree, MpqCompression::Zlib, MpqLayout::SingleUnit)
                                  .write(dir / "Data/patch.mpq");
    // After these edits the block table states sizes that the stored bytes of both members cannot
    // hold.
    varnu::test::claimFileSize(patch, kBear, 0x7FFFFFFF);
    varnu::test::claimFileSize(patch, "World\\Tree.m2", 256u << 20);
    const std::unique_ptr<ModelSource> source = open(dir.path(), nullptr);
    ASSERT_TRUE(source);
    // The child limits its own address space, so a read that allocated room for a claimed size
    // fails there and not in the test process.
    const int code = varnu::test::runInChild([&source] {
        // Under a sanitizer no limit can hold; the reads must come through it all the same.
        const uint64_t room = uint64_t(128) << 20;
        // Code 10 means the limit could not be set; 1 and 2 mean wrong bytes for the bear and the
        // tree.
        if (!varnu::test::kUnderSanitizer && !varnu::test::limitAddressSpaceGrowth(room)) return 10;
        // With at most 128 MiB more address space, neither the 2 GiB nor the 256 MiB claim can be
        // given room up front, so both reads must refuse the claim before allocating and fall
        // back.
        if (source->read("Creature/Bear/Bear.m2", 0) != kBaseBear) return 1;
        return source->read("World/Tree.m2", 0) == kTree ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
}

// A zlib sector whose stream unpacks whole but fails its own Adler-32 is damaged, though StormLib
// would hand it over as good: the model comes from the earlier archive.
TEST(MpqModelSource, SectorFailingItsOwnCheckFallsThroughToAnEarlierArchive) {
    TempDir dir;
    writeBaseAndPatch(dir);
    std::string text;
    while (text.size() < 10000) text += "bear bear bear ";
    const std::string patch = MpqBuilder().add(kBear, text).write(dir / "Data/patch.mpq");
    // A first source over the sound patch shows that the text reads back whole. The later fallback
    // is therefore due to the flipped byte alone.
    const std::unique_ptr<ModelSource> sound = open(dir.path(), nullptr);
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->read(kBear, 0), std::vector<uint8_t>(text.begin(), text.end()));

    // The last byte of a sector's zlib stream is its Adler-32's.
    varnu::test::flipStoredByte(patch, kBear, varnu::test::sectorOffsetsOf(patch, kBear)[1] - 1);
    const std::unique_ptr<ModelSource> source = open(dir.path(), nullptr);
    ASSERT_TRUE(source);
    // The 100-byte limited read also falls back, since the first sector is the damaged one.
    EXPECT_EQ(source->read(kBear, 0), kBaseBear);
    EXPECT_EQ(source->read(kBear, 100), std::vector<uint8_t>(kBaseBear.begin(), kBaseBear.begin() + 100));
}

// A look at a file's first bytes unpacks the sectors that hold them and no more: damage further
// on fails only the whole read, which then comes from the earlier archive.
TEST(MpqModelSource, LookAtTheFirstBytesLeavesLaterSectorsAlone) {
    TempDir dir;
    writeBaseAndPatch(dir);
    std::string text;
    while (text.size() < 10000) text += "bear bear bear ";
    const std::string patch = MpqBuilder().add(kBear, text).write(dir / "Data/patch.mpq");
    // The last byte of the last sector's zlib stream is its Adler-32's.
    varnu::test::flipStoredByte(patch, kBear, varnu::test::sectorOffsetsOf(patch, kBear).back() - 1);
    const std::unique_ptr<ModelSource> source = open(dir.path(), nullptr);
    ASSERT_TRUE(source);
    // The first 4096 bytes come from the patch's text because the damaged last sector is not
    // unpacked for them. The whole read does reach that sector and falls back.
    EXPECT_EQ(source->read(kBear, 4096), std::vector<uint8_t>(text.begin(), text.begin() + 4096));
    EXPECT_EQ(source->read(kBear, 0), kBaseBear);
}

// An incremental update, here with damaged patch information StormLib would overrun a buffer
// with, is never read as the file: the earlier whole copy is.
TEST(MpqModelSource, UpdateFallsThroughToAnEarlierArchive) {
    const TempDir dir;
    MpqBuilder().add(kBear, kBaseBear).write(dir / "Data/common.mpq");
    const std::string patch = MpqBuilder().addUpdate(kBear, kBaseBear, kPatchBear).write(dir / "Data/patch.mpq");
    // Writes 0x1000 as the 32-bit value at the member's block offset, damaging the update's patch
    // information.
    varnu::test::patchU32(patch, varnu::test::mpqBlockOf(patch, kBear).offset, 0x1000);
    std::string error;
    const std::unique_ptr<ModelSource> source = open(dir.path(), &error);
    ASSERT_TRUE(source) << error;
    // The source gives the base's whole copy and never reads the update as the bear.
    EXPECT_EQ(source->read(kBear, 0), kBaseBear);
}

TEST(MpqModelSource, ErrorTexts) {
    TempDir dir;
    dir.write("Data/readme.txt", std::string("no archives"));
    std::string error;
    // A folder whose Data holds no archive and a folder that does not exist give the same text.
    EXPECT_FALSE(open(dir.path(), &error));
    EXPECT_EQ(error, "no MPQ archives found in " + dir.path());
    const std::string missing = dir / "missing";
    EXPECT_FALSE(open(missing, &error));
    EXPECT_EQ(error, "no MPQ archives found in " + missing);

    // Both archive names now exist, but one holds a short text and the other 2000 pattern bytes,
    // so the text changes to say that none would open.
    dir.write("Data/common.mpq", std::string("not an archive"));
    dir.write("Data/patch.mpq", patternBytes(2000, 6));
    EXPECT_FALSE(open(dir.path(), &error));
    EXPECT_EQ(error, "none of the MPQ archives in " + dir.path() + " would open");
    // A null error pointer is allowed on failure too.
    EXPECT_FALSE(open(dir.path(), nullptr));
}

TEST(MpqModelSource, NamesAFolderThatCannotBeRead) {
    TempDir dir;
    writeBaseAndPatch(dir);
    dir.openToEveryone();
    // Mode 0 on Data keeps any user other than root from listing it.
    ASSERT_EQ(::chmod((dir / "Data").c_str(), 0), 0);
    const std::string root = dir.path();
    // "Permission denied" is the system's message for EACCES.
    const std::string expected = "cannot read the folder " + (dir / "Data") + ": Permission denied";
    // Run as a user the folder's mode keeps out (root reads every folder).
    const int code = varnu::test::runAsOtherUser([&] {
        std::string error;
        if (open(root, &error)) return 1;
        return error == expected ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
}

TEST(MpqModelSource, SkipsArchivesThatWillNotOpen) {
    TempDir dir;
    MpqBuilder().add(kBear, kBaseBear).write(dir / "Data/common.mpq");
    dir.write("Data/common-2.mpq", std::string("damaged"));
    MpqBuilder().add("World\\Tree.m2", kTree).write(dir / "Data/expansion.mpq");
    dir.write("Data/lichking.mpq", std::vector<uint8_t>());
    MpqBuilder().add(kBear, kPatchBear).write(dir / "Data/patch.mpq");
    std::string error = "untouched";
    const std::unique_ptr<ModelSource> source = open(dir.path(), &error);
    ASSERT_TRUE(source);
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(source->read("Creature/Bear/Bear.m2", 0), kPatchBear);
    EXPECT_EQ(source->read("World/Tree.m2", 0), kTree);
}

TEST(MpqModelSource, OpensArchivesTheUserCannotWrite) {
    TempDir dir;
    writeBaseAndPatch(dir);
    dir.openToEveryone();
    const std::vector<std::string> archives = {dir / "Data/common.mpq", dir / "Data/patch.mpq"};
    // Mode 0444 makes both archives read-only for every user, so opening must not need write
    // access.
    for (const std::string& archive : archives) ASSERT_EQ(::chmod(archive.c_str(), 0444), 0);
    const std::string root = dir.path();
    const int code = varnu::test::runAsOtherUser([&root] {
        std::string error;
        const std::unique_ptr<ModelSource> source = open(root, &error);
        if (!source) return 1;
        if (source->read("Creature/Bear/Bear.m2", 0) != kPatchBear) return 2;
        // A 4096-byte limit on the 300-byte tree returns all of it.
        if (source->read("World/Tree.m2", 4096) != kTree) return 3;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

TEST(MpqModelSource, LeavesTheArchivesAsTheyWere) {
    TempDir dir;
    writeBaseAndPatch(dir);
    const std::vector<uint8_t> base = varnu::readFileBytes(dir / "Data/common.mpq");
    const std::vector<uint8_t> patch = varnu::readFileBytes(dir / "Data/patch.mpq");
    {
        const std::unique_ptr<ModelSource> source = open(dir.path(), nullptr);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->read("Creature/Bear/Bear.m2", 0), kPatchBear);
    }
    EXPECT_EQ(varnu::readFileBytes(dir / "Data/common.mpq"), base);
    EXPECT_EQ(varnu::readFileBytes(dir / "Data/patch.mpq"), patch);
}

TEST(MpqModelSource, ServesSeveralThreads) {
    TempDir dir;
    std::vector<std::vector<uint8_t>> files;
    MpqBuilder builder;
    for (int i = 0; i < 8; ++i) {
        files.push_back(patternBytes(3000 + 1000 * i, static_cast<uint8_t>(10 + i)));
        builder.add("Item\\file" + std::to_string(i) + ".m2", files.back());
    }
    builder.write(dir / "common.mpq");
    const std::unique_ptr<ModelSource> source = open(dir.path(), nullptr);
    ASSERT_TRUE(source);

    // Each thread counts its mismatches in its own slot, so no counter is shared between threads.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                // (round + t) % 8 spreads the threads over all eight files; for example, thread 3
                // in round 6 reads file1.
                const int i = (round + t) % 8;
                // Even rounds read whole files and odd rounds read up to 4096 bytes. With limit
                // 4096, file0 and file1 come out whole at 3000 and 4000 bytes, and the rest at
                // 4096.
                const size_t limit = round % 2 == 0 ? 0 : 4096;
                const std::vector<uint8_t> bytes = source->read("Item/file" + std::to_string(i) + ".m2", limit);
                const size_t expected = limit == 0 ? files[i].size() : std::min(limit, files[i].size());
                if (bytes.size() != expected || !std::equal(bytes.begin(), bytes.end(), files[i].begin()))
                    ++mismatches[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

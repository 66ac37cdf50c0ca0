/*
 * Builds a storage on disk with CascBuilder, opens it, and reads through the ModelSource from
 * makeCascModelSource, checking path reads with and without a limit, reads by file data id, and
 * that the storage still reads after the source is gone.
 */
#include "storage/casc_model_source.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/casc_storage.h"
#include "tests/support/casc_builder.h"
#include "tests/support/byte_writer.h"
#include "tests/support/temp_dir.h"

using varnu::CascStorage;
using varnu::assets::makeCascModelSource;
using varnu::assets::ModelSource;
using varnu::test::CascBuilder;
using varnu::test::CascFileStyle;
using varnu::test::patternBytes;
using varnu::test::TempDir;

namespace {

// Distinct sizes and seeds, so a read that returns the wrong file shows up as a mismatch.
const std::vector<uint8_t> kBear = patternBytes(3000, 1);
const std::vector<uint8_t> kTree = patternBytes(10000, 2);
const std::vector<uint8_t> kSkin = patternBytes(700, 3);

// Mode 'N' with a chunk size stores the file plain, in chunks of that many bytes.
CascFileStyle plainChunks(size_t chunkBytes) {
    CascFileStyle style;
    style.mode = 'N';
    style.chunkBytes = chunkBytes;
    return style;
}

}  // namespace

TEST(CascModelSource, ReadsThroughTheStorage) {
    TempDir dir;
    CascBuilder()
        .file("creature/bear/bear.m2", 1001, kBear)
        .file("world/tree.m2", 1002, kTree, plainChunks(4096))
        .file("", 1003, kSkin)
        .write(dir.path());
    CascStorage storage;
    std::string error;
    ASSERT_TRUE(storage.open(dir.path(), &error)) << error;
    std::unique_ptr<ModelSource> source = makeCascModelSource(storage);

    EXPECT_EQ(source->read("creature/bear/bear.m2", 0), kBear);
    // The bear is 3000 bytes in a single chunk, so a limit of 4096 still returns it whole, and the
    // path matches despite its case and backslashes.
    EXPECT_EQ(source->read("Creature\\Bear\\BEAR.M2", 4096), kBear);
    EXPECT_TRUE(source->read("creature/bear/missing.m2", 0).empty());

    // A limit stops decoding after the chunk that reaches it: whole chunks come back.
    const std::vector<uint8_t> head = source->read("world/tree.m2", 1000);
    // 10000 bytes in 4096-byte chunks: a limit of 1000 falls in the first chunk, so exactly that
    // chunk comes back.
    ASSERT_EQ(head.size(), 4096u);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), kTree.begin()));
    EXPECT_EQ(source->read("world/tree.m2", 0), kTree);

    // By id the whole file comes back, named or not.
    EXPECT_EQ(source->readById(1002), kTree);
    EXPECT_EQ(source->readById(1003), kSkin);
    EXPECT_TRUE(source->readById(0).empty());
    EXPECT_TRUE(source->readById(9999).empty());

    // The source does not own the storage: destroying it leaves the storage readable.
    source.reset();
    EXPECT_EQ(storage.readFileById(1001, 0), kBear);
}

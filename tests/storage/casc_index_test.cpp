/*
 * Tests parseCascIndex and CascStorage::loadIndexFiles on index files built by indexFile. Each
 * file has a header giving field widths, then a 16-aligned entries block whose stated length
 * limits how many entries are read. Each entry holds a key, a big-endian location split at
 * offsetBits into archive and offset, and a little-endian size. The cases cover field widths,
 * duplicate and all-zero keys, stated lengths that disagree with the file, refused headers, and
 * every prefix. They also cover which .idx names in a folder are read and the error text when none
 * yield entries.
 */
#include "storage/casc_index.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/casc_storage.h"
#include "tests/support/byte_writer.h"
#include "tests/support/temp_dir.h"

using namespace varnu;
using varnu::test::ByteWriter;
using varnu::test::TempDir;

namespace {

// The defaults give 18-byte entries: a 9-byte key, a 5-byte location and a 4-byte size, with 30
// offset bits.
struct IndexShape {
    uint32_t headerLength = 16;
    uint8_t sizeBytes = 4, locationBytes = 5, keyBytes = 9, offsetBits = 30;
};

struct RawEntry {
    std::vector<uint8_t> key;
    uint64_t location = 0;
    uint64_t size = 0;
};

/// An index file: the header block, the entries-block length (patched unless given) and entries.
std::vector<uint8_t> indexFile(const IndexShape& shape, const std::vector<RawEntry>& entries,
                               int64_t statedBlockLength = -1) {
    ByteWriter w;
    // Header-block length, a zero word, version 7, two zero bytes and the four field widths: 16
    // bytes.
    w.u32(shape.headerLength).u32(0);
    w.u16(7).u8(0).u8(0).u8(shape.sizeBytes).u8(shape.locationBytes).u8(shape.keyBytes).u8(shape.offsetBits);
    // Pads to 8 + headerLength bytes, then up to a multiple of 16: the default reaches 24 and
    // aligns to 32, and a length of 40 reaches 48.
    w.zeros(8 + shape.headerLength - 16).align(16);
    // The block length is patched once the entries are written; with the zero word after it, these
    // 8 bytes put the first entry at 40 by default.
    const size_t lengthAt = w.placeholderU32();
    w.u32(0);
    const size_t first = w.size();
    for (const RawEntry& e : entries) {
        std::vector<uint8_t> key = e.key;
        key.resize(shape.keyBytes, 0);
        w.bytes(key);
        // Location bytes go most significant first; widths over 8 bytes start with zero bytes.
        for (int i = shape.locationBytes - 1; i >= 0; --i) w.u8(i < 8 ? static_cast<uint8_t>(e.location >> (8 * i)) : 0);
        // Size bytes go least significant first, so a 5-byte field holds the low 40 bits, and the
        // parser is expected to keep the low 32.
        for (int i = 0; i < shape.sizeBytes; ++i) w.u8(i < 8 ? static_cast<uint8_t>(e.size >> (8 * i)) : 0);
    }
    w.patchU32(lengthAt, statedBlockLength < 0 ? static_cast<uint32_t>(w.size() - first)
                                               : static_cast<uint32_t>(statedBlockLength));
    return w.take();
}

// Bytes 2 to 8 are non-zero, so these keys are never all zero.
std::vector<uint8_t> key9(uint8_t first, uint8_t last = 0) { return {first, 2, 3, 4, 5, 6, 7, 8, last}; }

CascIndexKey asIndexKey(const std::vector<uint8_t>& bytes) {
    CascIndexKey key{};
    for (size_t i = 0; i < key.size() && i < bytes.size(); ++i) key[i] = bytes[i];
    return key;
}

// The map comes back even when parsing fails, so cases can check that it stays empty.
CascIndexMap parse(const std::vector<uint8_t>& bytes, bool* ok = nullptr) {
    CascIndexMap index;
    const bool result = parseCascIndex(bytes.data(), bytes.size(), index);
    if (ok) *ok = result;
    return index;
}

}  // namespace

TEST(CascIndex, SplitsTheLocationIntoArchiveAndOffset) {
    // With 30 offset bits, the bits above bit 30 give archive 3 and the low bits give offset
    // 0x1234.
    const uint64_t location = (uint64_t(3) << 30) | 0x1234;
    const std::vector<uint8_t> bytes = indexFile({}, {{key9(0xAA), location, 100}});
    ASSERT_EQ(bytes.size(), 40u + 18u);  // a header length of 16 puts the first entry at 40
    bool ok = false;
    const CascIndexMap index = parse(bytes, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(index.size(), 1u);
    const CascIndexEntry& entry = index.at(asIndexKey(key9(0xAA)));
    EXPECT_EQ(entry.archive, 3u);
    EXPECT_EQ(entry.offset, 0x1234u);
    EXPECT_EQ(entry.size, 100u);
}

TEST(CascIndex, FieldWidthsFromTheHeader) {
    struct Case {
        const char* name;
        IndexShape shape;
        std::vector<uint8_t> key, lookup;
        uint64_t location, size;
        CascIndexEntry expected;
    };
    const std::vector<uint8_t> key16 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Lookups use 9-byte keys: a 16-byte key is cut to 9 and a 7-byte key is zero-filled. With
    // offsetBits at 64 or more, the whole location is the offset and the archive is 0.
    const Case cases[] = {
        {"key of 16 bytes: the first 9 count", {16, 4, 5, 16, 30}, key16, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 5, 40, {0, 5, 40}},
        {"key of 7 bytes: zero-filled", {16, 4, 5, 7, 30}, {1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7, 0, 0}, 5, 40, {0, 5, 40}},
        {"size of 5 bytes: low 32 bits", {16, 5, 5, 9, 30}, key9(1), key9(1), 5, 0x12'3456'789Aull, {0, 5, 0x3456789A}},
        {"offset bits 64 or more: all offset", {16, 4, 8, 9, 70}, key9(1), key9(1), 0xFFFF'0000'0000'0001ull, 1, {0, 0xFFFF'0000'0000'0001ull, 1}},
        {"no location and no size fields", {16, 0, 0, 9, 30}, key9(1), key9(1), 0, 0, {0, 0, 0}},
        {"longer header, entries realigned", {40, 4, 5, 9, 30}, key9(1), key9(1), (uint64_t(2) << 30) | 7, 31, {2, 7, 31}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CascIndexMap index = parse(indexFile(c.shape, {{c.key, c.location, c.size}}));
        ASSERT_EQ(index.size(), 1u);
        const auto found = index.find(asIndexKey(c.lookup));
        ASSERT_NE(found, index.end());
        EXPECT_EQ(found->second.archive, c.expected.archive);
        EXPECT_EQ(found->second.offset, c.expected.offset);
        EXPECT_EQ(found->second.size, c.expected.size);
    }
}

TEST(CascIndex, LaterEntryWinsAndZeroKeysAreSkipped) {
    const std::vector<uint8_t> bytes =
        indexFile({}, {{key9(1), 10, 50}, {std::vector<uint8_t>(9, 0), 20, 60}, {key9(1), 30, 70}});
    // The all-zero key is not stored, and the third entry replaces the first, leaving one key with
    // offset 30.
    const CascIndexMap index = parse(bytes);
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index.at(asIndexKey(key9(1))).offset, 30u);
}

TEST(CascIndex, TakesOnlyWholeStatedEntriesInsideTheFile) {
    const std::vector<RawEntry> three = {{key9(1), 1, 31}, {key9(2), 2, 32}, {key9(3), 3, 33}};
    // A stated length that is not a multiple of the entry size: the remainder is ignored.
    EXPECT_EQ(parse(indexFile({}, three, 18 * 2 + 17)).size(), 2u);
    // A stated length far past the end: only the entries inside the file count.
    EXPECT_EQ(parse(indexFile({}, three, 0xFFFFFFFF)).size(), 3u);
    // A stated length smaller than one entry: usable header, nothing taken.
    bool ok = false;
    EXPECT_TRUE(parse(indexFile({}, three, 17), &ok).empty());
    EXPECT_TRUE(ok);
}

TEST(CascIndex, RefusesUnusableHeaders) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> hugeHeader = indexFile({}, {{key9(1), 1, 31}});
    // A header length of 0xFFFFFFFF puts the entries block past the end of the file.
    hugeHeader[0] = hugeHeader[1] = hugeHeader[2] = hugeHeader[3] = 0xFF;
    std::vector<uint8_t> noBlockLength = indexFile({}, {});
    // Ends at 39 bytes, one short of the 8 bytes after the 32-byte aligned header.
    noBlockLength.resize(39);
    const Case cases[] = {
        {"shorter than 16 bytes", std::vector<uint8_t>(15, 1)},
        {"key length 0", indexFile({16, 4, 5, 0, 30}, {})},
        {"key length 17", indexFile({16, 4, 5, 17, 30}, {})},
        {"header length past the end", hugeHeader},
        {"no room for the entries-block length", noBlockLength},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = true;
        EXPECT_TRUE(parse(c.bytes, &ok).empty());
        EXPECT_FALSE(ok);
    }
}

TEST(CascIndex, EveryPrefixKeepsTheWholeEntriesInsideIt) {
    const std::vector<uint8_t> whole = indexFile({}, {{key9(1), 1, 31}, {key9(2), 2, 32}, {key9(3), 3, 33}});
    for (size_t length = 0; length <= whole.size(); ++length) {
        SCOPED_TRACE(length);
        const std::vector<uint8_t> prefix(whole.begin(), whole.begin() + length);
        bool ok = false;
        const CascIndexMap index = parse(prefix, &ok);
        EXPECT_EQ(ok, length >= 40);
        // A prefix of at least 40 bytes has a usable header and keeps (length - 40) / 18 whole
        // entries.
        EXPECT_EQ(index.size(), length >= 40 ? (length - 40) / 18 : 0u);
    }
}

TEST(CascIndexFiles, ReadsTheNewestFileOfEachBucket) {
    TempDir dir;
    // The first two characters name the bucket; of the two 0e files only 0e00000036 is read, so
    // key 0x35 must be absent.
    dir.write("0e00000035.idx", indexFile({}, {{key9(0x35), 1, 31}}));
    dir.write("0e00000036.idx", indexFile({}, {{key9(0x36), 1, 31}}));
    // The same key in buckets 0x03 and 0x0a: the higher bucket is read later and wins.
    dir.write("0300000001.idx", indexFile({}, {{key9(0x77), 3, 31}}));
    dir.write("0a00000001.idx", indexFile({}, {{key9(0x77), 10, 31}}));
    // Not candidates: capital extension, resource-fork copy, short name.
    dir.write("0100000001.IDX", indexFile({}, {{key9(0x01), 1, 31}}));
    dir.write("._0200000001.idx", indexFile({}, {{key9(0x02), 1, 31}}));
    dir.write("04.idx", indexFile({}, {{key9(0x04), 1, 31}}));

    CascStorage storage;
    std::string error = "untouched";
    ASSERT_TRUE(storage.loadIndexFiles(dir.path(), &error));
    EXPECT_EQ(error, "untouched");
    // The two keys left are 0x36 and 0x77; the three files with other names add nothing.
    EXPECT_EQ(storage.index.size(), 2u);
    EXPECT_EQ(storage.index.count(asIndexKey(key9(0x35))), 0u);
    EXPECT_EQ(storage.index.count(asIndexKey(key9(0x36))), 1u);
    EXPECT_EQ(storage.index.at(asIndexKey(key9(0x77))).offset, 10u);
}

TEST(CascIndexFiles, SaysWhyNothingWasRead) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
        std::string message;  // after the folder
    };
    const Case cases[] = {
        {"no folder entries", {}, "no index files in "},
        {"names too short", {{"0e036.idx", indexFile({}, {{key9(1), 1, 31}})}}, "no index files in "},
        {"only resource-fork copies", {{"._0e00000036.idx", indexFile({}, {{key9(1), 1, 31}})}}, "no index files in "},
        {"only zero keys", {{"0e00000036.idx", indexFile({}, {{std::vector<uint8_t>(9, 0), 1, 31}})}}, "the index files in "},
        {"only unusable files", {{"0e00000036.idx", std::vector<uint8_t>(10, 0)}}, "the index files in "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
        CascStorage storage;
        std::string error;
        EXPECT_FALSE(storage.loadIndexFiles(dir.path(), &error));
        // No candidate file names give "no index files in <folder>"; candidates that yield no
        // entries give the "list no stored files" message.
        const std::string expected = c.message == "no index files in "
                                         ? "no index files in " + dir.path()
                                         : "the index files in " + dir.path() + " list no stored files";
        EXPECT_EQ(error, expected);
        // A null error pointer gives the same false result.
        EXPECT_FALSE(storage.loadIndexFiles(dir.path(), nullptr));
    }
}

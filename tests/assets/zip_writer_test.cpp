/*
 * Tests a ZIP writer by writing archives into in-memory streams and checking the result two ways:
 * against hand-built byte layouts and by reading it back with the package's own reader. A helper
 * adds named members in order, then writes the central directory, and keeps the bytes along with
 * the records and totals the writer filled in. Another helper reads the directory and each entry,
 * comparing names and data by position. ZipLimits are lowered in some tests so that ZIP64 forms
 * appear in small archives.
 */
#include "assets/zip_writer.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/deflate_pieces.h"
#include "assets/zip_reader.h"
#include "core/byte_reader.h"
#include "tests/support/byte_writer.h"
#include "tests/support/dbc_builder.h"
#include "tests/support/zip_builder.h"

using namespace varnu::assets;
using varnu::loadU16LE;
using varnu::loadU32LE;
using varnu::loadU64LE;
using varnu::test::bytesOf;
using varnu::test::patternBytes;

namespace {

// Output of one write: the raw archive bytes plus the central records and totals the writer
// collected through the pointers it was given.
struct Archive {
    std::vector<uint8_t> bytes;
    std::vector<ZipCentralRecord> records;
    PackResult totals;
};

// Each add and the closing writeDirectory are expected to succeed; a default ZipLimits leaves the
// writer at its normal limits.
Archive write(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& members, ZipLimits limits = {}) {
    Archive archive;
    std::ostringstream out(std::ios::binary);
    ZipWriter writer{&out, &archive.records, &archive.totals, limits};
    for (const auto& [name, data] : members) EXPECT_TRUE(writer.add(name, data));
    EXPECT_TRUE(writer.writeDirectory());
    const std::string text = out.str();
    archive.bytes.assign(text.begin(), text.end());
    return archive;
}

// The loop stops at the shorter of the two lists, so a count mismatch is reported by the size
// check without indexing past either vector.
std::vector<ZipEntry> readBack(const std::vector<uint8_t>& bytes,
                               const std::vector<std::pair<std::string, std::vector<uint8_t>>>& expected) {
    std::istringstream in(std::string(bytes.begin(), bytes.end()), std::ios::binary);
    std::vector<ZipEntry> entries;
    std::string error;
    EXPECT_TRUE(readZipDirectory(in, entries, error)) << error;
    EXPECT_EQ(entries.size(), expected.size());
    for (size_t i = 0; i < entries.size() && i < expected.size(); ++i) {
        std::vector<uint8_t> data;
        EXPECT_TRUE(readZipEntry(in, entries[i], data, error)) << error;
        EXPECT_EQ(entries[i].name, expected[i].first);
        EXPECT_EQ(data, expected[i].second) << entries[i].name;
    }
    return entries;
}

}  // namespace

// Compares the whole archive against a layout built field by field in little-endian order: local
// header, name, deflated data, central record, and end record.
TEST(ZipWriter, WritesTheClassicLayoutByteForByte) {
    const std::vector<uint8_t> data = bytesOf("hello hello hello");
    const Archive a = write({{"dir/a.txt", data}});
    const std::vector<uint8_t> deflated = varnu::test::rawDeflateForTest(data);
    const uint32_t crc = varnu::test::crc32ForTest(data);

    varnu::test::ByteWriter expected;
    expected.u32(0x04034b50).u16(20).u16(0).u16(8).u16(0).u16(0x21).u32(crc);
    expected.u32(static_cast<uint32_t>(deflated.size())).u32(static_cast<uint32_t>(data.size())).u16(9).u16(0);
    expected.str("dir/a.txt").bytes(deflated);
    // Everything before the central directory is the single local entry, so its length is the
    // directory offset that the end record must hold.
    const uint32_t directoryAt = static_cast<uint32_t>(expected.size());
    expected.u32(0x02014b50).u16(0x0314).u16(20).u16(0).u16(8).u16(0).u16(0x21).u32(crc);
    expected.u32(static_cast<uint32_t>(deflated.size())).u32(static_cast<uint32_t>(data.size()));
    // Disk number, attributes and comment length are zero; the external attributes carry a file
    // mode shifted into the high 16 bits.
    expected.u16(9).u16(0).u16(0).u16(0).u16(0).u32(0100644u << 16).u32(0).str("dir/a.txt");
    const uint32_t directorySize = static_cast<uint32_t>(expected.size()) - directoryAt;
    // Both entry counts are 1 for one member, followed by the directory size, its offset and a
    // zero comment length.
    expected.u32(0x06054b50).u16(0).u16(0).u16(1).u16(1).u32(directorySize).u32(directoryAt).u16(0);
    EXPECT_EQ(a.bytes, expected.data());

    ASSERT_EQ(a.records.size(), 1u);
    EXPECT_EQ(a.records[0].crc32, crc);
    EXPECT_EQ(a.totals.bytes, data.size());
}

TEST(ZipWriter, EmptyMemberAndOffsets) {
    const std::vector<uint8_t> aData = patternBytes(1000, 4);
    const Archive a = write({{"a", aData}, {"b", {}}});
    ASSERT_EQ(a.records.size(), 2u);
    EXPECT_EQ(a.records[0].localHeaderOffset, 0u);
    // The 30-byte fixed local header, the 1-byte name "a" and the first member's compressed data
    // come before the second member.
    EXPECT_EQ(a.records[1].localHeaderOffset, 30u + 1 + a.records[0].compressedSize);
    // Even an empty member is deflated, producing the two-byte final empty block checked below.
    EXPECT_EQ(a.records[1].compressedSize, 2u);
    EXPECT_EQ(a.records[1].size, 0u);
    // CRC-32 of zero bytes is 0.
    EXPECT_EQ(a.records[1].crc32, 0u);
    // The data follows the 30-byte header and the 1-byte name "b", with no extra field in the
    // classic form.
    const size_t emptyData = a.records[1].localHeaderOffset + 30 + 1;
    EXPECT_EQ(a.bytes[emptyData], 0x03);
    EXPECT_EQ(a.bytes[emptyData + 1], 0x00);
    readBack(a.bytes, {{"a", aData}, {"b", {}}});
}

TEST(ZipWriter, RefusesANameNoFormCanHold) {
    std::ostringstream out;
    std::vector<ZipCentralRecord> records;
    PackResult totals;
    ZipWriter writer{&out, &records, &totals, {}};
    // The name length field is 16 bits, so 65536 bytes is refused; the refused add must leave the
    // stream, records and totals untouched.
    EXPECT_FALSE(writer.add(std::string(65536, 'n'), {1, 2}));
    EXPECT_TRUE(out.str().empty());
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(totals.bytes, 0u);
    // 65535 is the largest length that fits, and a refused add does not stop later adds.
    EXPECT_TRUE(writer.add(std::string(65535, 'n'), {1, 2}));
}

TEST(ZipWriter, TurnsToZip64ExactlyWhereAValueReachesItsLimit) {
    // Limits lowered so that a small archive needs every ZIP64 form: the second member's data and
    // every later offset pass 64 bytes, and three members pass a count limit of 3.
    const ZipLimits limits{64, 3};
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> members = {
        {"small", bytesOf("tiny")}, {"large", patternBytes(200, 5)}, {"third", bytesOf("x")}};
    const Archive a = write(members, limits);
    const std::vector<ZipEntry> entries = readBack(a.bytes, members);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].size, 200u);
    EXPECT_EQ(entries[2].localHeaderOffset, a.records[2].localHeaderOffset);

    // First member: classic in both headers.
    EXPECT_EQ(loadU16LE(&a.bytes[4]), 20);
    // Extra field length at offset 28 is 0: no ZIP64 extra on the small member.
    EXPECT_EQ(loadU16LE(&a.bytes[28]), 0);
    // Second member: both sizes marked in its local header and given in its ZIP64 extra.
    const uint8_t* local = &a.bytes[a.records[1].localHeaderOffset];
    // Version needed 45 marks the ZIP64 form; classic members give 20.
    EXPECT_EQ(loadU16LE(local + 4), 45);
    EXPECT_EQ(loadU32LE(local + 18), 0xFFFFFFFFu);
    EXPECT_EQ(loadU32LE(local + 22), 0xFFFFFFFFu);
    // Extra length 20 is a 4-byte extra header plus two 8-byte sizes.
    EXPECT_EQ(loadU16LE(local + 28), 20);
    // The extra starts after the 5-byte name "large"; header ID 1 identifies the ZIP64 extra.
    EXPECT_EQ(loadU16LE(local + 30 + 5), 1);
    EXPECT_EQ(loadU64LE(local + 30 + 5 + 4), 200u);

    // End: ZIP64 end record, locator, then the end record with its count marked.
    const size_t end = a.bytes.size() - 22;
    EXPECT_EQ(loadU32LE(&a.bytes[end]), 0x06054b50u);
    // Three members reach the count limit of 3, so the entry count field is saturated to 0xFFFF.
    EXPECT_EQ(loadU16LE(&a.bytes[end + 10]), 0xFFFF);
    EXPECT_EQ(loadU32LE(&a.bytes[end + 16]), 0xFFFFFFFFu);
    // The 20-byte ZIP64 locator sits immediately before the end record.
    const size_t locator = end - 20;
    EXPECT_EQ(loadU32LE(&a.bytes[locator]), 0x07064b50u);
    const uint64_t zip64End = loadU64LE(&a.bytes[locator + 8]);
    // The 56-byte ZIP64 end record directly precedes the locator, which holds its offset at byte
    // 8.
    EXPECT_EQ(zip64End, locator - 56);
    EXPECT_EQ(loadU32LE(&a.bytes[zip64End]), 0x06064b50u);
    // The ZIP64 end record gives the real entry count at byte 32.
    EXPECT_EQ(loadU64LE(&a.bytes[zip64End + 32]), 3u);
}

TEST(ZipWriter, ClassicArchiveCarriesNoZip64Record) {
    const Archive a = write({{"a", patternBytes(3000, 1)}, {"b", bytesOf("b")}});
    const size_t end = a.bytes.size() - 22;
    // Under default limits no locator signature appears before the end record.
    EXPECT_NE(loadU32LE(&a.bytes[end - 20]), 0x07064b50u);
    for (const ZipCentralRecord& r : a.records) EXPECT_EQ(loadU16LE(&a.bytes[r.localHeaderOffset + 4]), 20);
}

TEST(ZipWriter, DamagedZip64LocatorIsRefused) {
    // A count limit of 2 forces the ZIP64 end records for two members, while the 1 MiB size limit
    // keeps their sizes classic.
    Archive a = write({{"a", bytesOf("a")}, {"b", bytesOf("b")}}, ZipLimits{1u << 20, 2});
    const size_t locator = a.bytes.size() - 22 - 20;
    // Flipping the low bit of the stored offset points the reader away from the ZIP64 end record.
    a.bytes[locator + 8] ^= 0x01;  // the ZIP64 end record is not where it says
    std::istringstream in(std::string(a.bytes.begin(), a.bytes.end()), std::ios::binary);
    std::vector<ZipEntry> entries;
    std::string error;
    EXPECT_FALSE(readZipDirectory(in, entries, error));
    EXPECT_EQ(error, "Not a zip file, or damaged.");
}

TEST(ZipWriter, FlagsUtf8NamesInBothHeaders) {
    struct Case {
        std::string name;
        uint16_t flags;
    };
    // Bit 0x0800 is set only for names that are valid UTF-8 with non-ASCII bytes; pure ASCII and
    // the lone 0xE9 byte get 0.
    const std::vector<Case> cases = {{"plain.txt", 0},
                                     {"b\xC3\xA4r", 0x0800},
                                     {"\xD0\xBC\xD0\xBE\xD0\xB4\xD0\xB5\xD0\xBB\xD1\x8C/x.m2", 0x0800},
                                     {"latin\xE9", 0}};  // not UTF-8: no reader should take it as such
    std::vector<std::pair<std::string, std::vector<uint8_t>>> members;
    for (const Case& c : cases) members.emplace_back(c.name, bytesOf("x"));
    const Archive a = write(members);
    readBack(a.bytes, members);

    const size_t end = a.bytes.size() - 22;
    // The end record gives the central directory offset at byte 16.
    size_t central = loadU32LE(&a.bytes[end + 16]);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(loadU16LE(&a.bytes[a.records[i].localHeaderOffset + 6]), cases[i].flags);
        ASSERT_EQ(loadU32LE(&a.bytes[central]), 0x02014b50u);
        EXPECT_EQ(loadU16LE(&a.bytes[central + 8]), cases[i].flags);
        // Each central record is 46 fixed bytes plus its name (length at byte 28) and extra
        // (length at byte 30); comments are zero-length.
        central += 46 + loadU16LE(&a.bytes[central + 28]) + loadU16LE(&a.bytes[central + 30]);
    }
}

TEST(ZipWriter, AMemberWrittenInPiecesMatchesOneWrittenWhole) {
    // One and a half times kDeflatePieceBytes of input, with the bound computed up front because
    // beginMember needs it before any data.
    const std::vector<uint8_t> data = patternBytes(3 * kDeflatePieceBytes / 2, 6);
    std::vector<uint8_t> deflated;
    uint32_t crc = 0;
    ASSERT_TRUE(deflateWhole(data, deflated, crc));
    const uint64_t bound = deflatedSizeBound(data.size());

    // Writes the same member between two others, either pre-deflated in one call or through
    // beginMember, appendData and finishMember.
    const auto writeOnce = [&](ZipLimits limits, bool inPieces) {
        Archive archive;
        std::ostringstream out(std::ios::binary);
        ZipWriter writer{&out, &archive.records, &archive.totals, limits};
        EXPECT_TRUE(writer.add("first", bytesOf("before")));
        if (!inPieces) {
            EXPECT_TRUE(writer.addDeflated("m", data.size(), crc, deflated));
        } else {
            EXPECT_TRUE(writer.beginMember("m", data.size(), bound));
            // Appends in 1000-byte chunks; the last chunk takes only what remains.
            for (size_t at = 0; at < deflated.size(); at += 1000) {
                EXPECT_TRUE(writer.appendData(deflated.data() + at, std::min<size_t>(1000, deflated.size() - at)));
            }
            EXPECT_TRUE(writer.finishMember(crc));
        }
        EXPECT_TRUE(writer.add("after", bytesOf("after")));
        EXPECT_TRUE(writer.writeDirectory());
        const std::string text = out.str();
        archive.bytes.assign(text.begin(), text.end());
        return archive;
    };
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> members = {
        {"first", bytesOf("before")}, {"m", data}, {"after", bytesOf("after")}};

    const Archive whole = writeOnce({}, false);
    const Archive pieces = writeOnce({}, true);
    // Streaming must give byte-identical output to writing whole.
    EXPECT_TRUE(pieces.bytes == whole.bytes);
    readBack(pieces.bytes, members);

    // The bound reaches the limit though the sizes do not: the local header takes the ZIP64 form
    // it was begun with, and the central record gives the sizes the same way.
    const ZipLimits limits{bound, 0xFFFF};
    ASSERT_LT(data.size(), limits.wide32);
    const Archive wide = writeOnce(limits, true);
    readBack(wide.bytes, members);
    const uint8_t* local = &wide.bytes[wide.records[1].localHeaderOffset];
    EXPECT_EQ(loadU32LE(local + 22), 0xFFFFFFFFu);
    // The extra follows the 1-byte name "m" and its 4-byte header: uncompressed size first,
    // compressed size 8 bytes later.
    EXPECT_EQ(loadU64LE(local + 30 + 1 + 4), data.size());
    EXPECT_EQ(loadU64LE(local + 30 + 1 + 12), deflated.size());
    EXPECT_TRUE(wide.records[1].zip64Sizes);

    // Compressed data beyond the bound cannot go into a classic header.
    std::ostringstream out(std::ios::binary);
    std::vector<ZipCentralRecord> records;
    PackResult totals;
    // A bound of 10 starts a classic header, but 200 bytes appended exceed the limit of 100, so
    // finishMember fails and records nothing.
    ZipWriter writer{&out, &records, &totals, ZipLimits{100, 0xFFFF}};
    ASSERT_TRUE(writer.beginMember("x", 10, 10));
    const std::vector<uint8_t> tooMuch(200, 0);
    EXPECT_TRUE(writer.appendData(tooMuch.data(), tooMuch.size()));
    EXPECT_FALSE(writer.finishMember(0));
    EXPECT_TRUE(records.empty());
}

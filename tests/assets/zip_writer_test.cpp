#include "assets/zip_writer.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

struct Archive {
    std::vector<uint8_t> bytes;
    std::vector<ZipCentralRecord> records;
    PackResult totals;
};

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

TEST(ZipWriter, WritesTheClassicLayoutByteForByte) {
    const std::vector<uint8_t> data = bytesOf("hello hello hello");
    const Archive a = write({{"dir/a.txt", data}});
    const std::vector<uint8_t> deflated = varnu::test::rawDeflateForTest(data);
    const uint32_t crc = varnu::test::crc32ForTest(data);

    varnu::test::ByteWriter expected;
    expected.u32(0x04034b50).u16(20).u16(0).u16(8).u16(0).u16(0x21).u32(crc);
    expected.u32(static_cast<uint32_t>(deflated.size())).u32(static_cast<uint32_t>(data.size())).u16(9).u16(0);
    expected.str("dir/a.txt").bytes(deflated);
    const uint32_t directoryAt = static_cast<uint32_t>(expected.size());
    expected.u32(0x02014b50).u16(20).u16(20).u16(0).u16(8).u16(0).u16(0x21).u32(crc);
    expected.u32(static_cast<uint32_t>(deflated.size())).u32(static_cast<uint32_t>(data.size()));
    expected.u16(9).u16(0).u16(0).u16(0).u16(0).u32(0).u32(0).str("dir/a.txt");
    const uint32_t directorySize = static_cast<uint32_t>(expected.size()) - directoryAt;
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
    EXPECT_EQ(a.records[1].localHeaderOffset, 30u + 1 + a.records[0].compressedSize);
    EXPECT_EQ(a.records[1].compressedSize, 2u);
    EXPECT_EQ(a.records[1].size, 0u);
    EXPECT_EQ(a.records[1].crc32, 0u);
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
    EXPECT_FALSE(writer.add(std::string(65536, 'n'), {1, 2}));
    EXPECT_TRUE(out.str().empty());
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(totals.bytes, 0u);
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
    EXPECT_EQ(loadU16LE(&a.bytes[28]), 0);
    // Second member: both sizes marked in its local header and given in its ZIP64 extra.
    const uint8_t* local = &a.bytes[a.records[1].localHeaderOffset];
    EXPECT_EQ(loadU16LE(local + 4), 45);
    EXPECT_EQ(loadU32LE(local + 18), 0xFFFFFFFFu);
    EXPECT_EQ(loadU32LE(local + 22), 0xFFFFFFFFu);
    EXPECT_EQ(loadU16LE(local + 28), 20);
    EXPECT_EQ(loadU16LE(local + 30 + 5), 1);
    EXPECT_EQ(loadU64LE(local + 30 + 5 + 4), 200u);

    // End: ZIP64 end record, locator, then the end record with its count marked.
    const size_t end = a.bytes.size() - 22;
    EXPECT_EQ(loadU32LE(&a.bytes[end]), 0x06054b50u);
    EXPECT_EQ(loadU16LE(&a.bytes[end + 10]), 0xFFFF);
    EXPECT_EQ(loadU32LE(&a.bytes[end + 16]), 0xFFFFFFFFu);
    const size_t locator = end - 20;
    EXPECT_EQ(loadU32LE(&a.bytes[locator]), 0x07064b50u);
    const uint64_t zip64End = loadU64LE(&a.bytes[locator + 8]);
    EXPECT_EQ(zip64End, locator - 56);
    EXPECT_EQ(loadU32LE(&a.bytes[zip64End]), 0x06064b50u);
    EXPECT_EQ(loadU64LE(&a.bytes[zip64End + 32]), 3u);
}

TEST(ZipWriter, ClassicArchiveCarriesNoZip64Record) {
    const Archive a = write({{"a", patternBytes(3000, 1)}, {"b", bytesOf("b")}});
    const size_t end = a.bytes.size() - 22;
    EXPECT_NE(loadU32LE(&a.bytes[end - 20]), 0x07064b50u);
    for (const ZipCentralRecord& r : a.records) EXPECT_EQ(loadU16LE(&a.bytes[r.localHeaderOffset + 4]), 20);
}

TEST(ZipWriter, DamagedZip64LocatorIsRefused) {
    Archive a = write({{"a", bytesOf("a")}, {"b", bytesOf("b")}}, ZipLimits{1u << 20, 2});
    const size_t locator = a.bytes.size() - 22 - 20;
    a.bytes[locator + 8] ^= 0x01;  // the ZIP64 end record is not where it says
    std::istringstream in(std::string(a.bytes.begin(), a.bytes.end()), std::ios::binary);
    std::vector<ZipEntry> entries;
    std::string error;
    EXPECT_FALSE(readZipDirectory(in, entries, error));
    EXPECT_EQ(error, "Not a zip file, or damaged.");
}

/*
 * Tests the ZIP reader's two steps. The first is readZipDirectory, which finds the end record,
 * checks each central record against its local header and against the file's layout, and fills a
 * list of ZipEntry. The second is readZipEntry (or checkZipEntry), which works on one entry from
 * that list using the same stream. Archives are built with ZipBuilder, whose per-member and
 * end-record fields are changed one at a time to make each damage, or byte by byte with ByteWriter
 * where exact layout matters. Refusals check the exact error text and that entries stays empty, so
 * a refused directory hands on no partial list. Some cases go through inspectPack and installPack,
 * or through real and sparse files in a TempDir.
 */
#include "assets/zip_reader.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/pack_inspector.h"
#include "assets/pack_installer.h"
#include "assets/zip_writer.h"
#include "tests/support/byte_writer.h"
#include "tests/support/dbc_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace fs = std::filesystem;
using namespace varnu::assets;
using varnu::test::bytesOf;
using varnu::test::patternBytes;
using varnu::test::TempDir;
using varnu::test::ZipBuilder;
using varnu::test::dataDescriptor;
using varnu::test::zip64Extra;
using namespace std::string_literals;

namespace {

// Copies the bytes into a binary istringstream, a seekable stream that both reader calls accept;
// returned by value, so each caller gets its own read position.
std::istringstream streamOf(const std::vector<uint8_t>& bytes) {
    return std::istringstream(std::string(bytes.begin(), bytes.end()), std::ios::binary);
}

// One directory read's outcome kept together, so a table-driven case can compare ok, error and
// entries after a single call.
struct Directory {
    bool ok = false;
    std::string error;
    std::vector<ZipEntry> entries;
};

// A fresh stream per call, so no read position or stream state carries over from one case to the
// next.
Directory directoryOf(const std::vector<uint8_t>& bytes) {
    std::istringstream in = streamOf(bytes);
    Directory d;
    d.ok = readZipDirectory(in, d.entries, d.error);
    return d;
}

// Names in the order readZipDirectory returned them, which the tests compare against the order in
// which members were added.
std::vector<std::string> namesOf(const Directory& d) {
    std::vector<std::string> names;
    for (const ZipEntry& e : d.entries) names.push_back(e.name);
    return names;
}

/// Reads the archive's first member: the error text, or "" with `out` filled.
std::string readFirst(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* out = nullptr) {
    // Directory refusals get the prefix "directory: " and entry refusals come bare, so the
    // expected strings show which of the two steps refused.
    std::istringstream in = streamOf(bytes);
    std::vector<ZipEntry> entries;
    std::string error;
    if (!readZipDirectory(in, entries, error)) return "directory: " + error;
    if (entries.empty()) return "no entries";
    std::vector<uint8_t> data;
    // The entry is read from the same stream the directory came from.
    if (!readZipEntry(in, entries[0], data, error)) return error;
    // out is written only on success: ReadsStoredAndDeflatedMembers starts it as {1, 2, 3}, so a
    // match proves the read replaced it.
    if (out) *out = data;
    return "";
}

// Names of one byte each make every central record 46 + 1 = 47 bytes, which the size cases below
// compute from.
ZipBuilder threeMembers() {
    ZipBuilder zip;
    zip.deflated("a", bytesOf("first"));
    zip.deflated("b", bytesOf("second"));
    zip.deflated("c", bytesOf("third"));
    return zip;
}

}  // namespace

TEST(ZipDirectory, FindsTheEndRecordOrSaysWhy) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
        const char* error;
    };
    // 22 bytes: the end record's signature followed by all-zero fields, an archive with no members
    // whose empty directory at offset 0 ends where the end record begins.
    std::vector<uint8_t> endOnly(22, 0);
    endOnly[0] = 'P', endOnly[1] = 'K', endOnly[2] = 5, endOnly[3] = 6;
    // 21 bytes is too short to hold any end record and gets the shorter message; 22 zero bytes is
    // long enough but holds no signature, so it gets the message that also covers damage.
    const Case cases[] = {
        {"21 bytes", std::vector<uint8_t>(21, 0), false, "Not a zip file."},
        {"22 zero bytes", std::vector<uint8_t>(22, 0), false, "Not a zip file, or damaged."},
        {"empty", {}, false, "Not a zip file."},
        {"end record alone", endOnly, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Directory d = directoryOf(c.bytes);
        EXPECT_EQ(d.ok, c.ok);
        // Success leaves error as "", which the accepted case checks like any message.
        EXPECT_EQ(d.error, c.error);
        EXPECT_TRUE(d.entries.empty());
    }
}

TEST(ZipDirectory, DirectoryMustLieInsideTheFile) {
    // 98 bytes of padding, then an end record claiming a directory at 100 of 50 bytes: 120 in all.
    varnu::test::ByteWriter w;
    // Fields in end-record order: signature, this disk, directory's disk, records on this disk,
    // total records, directory size, directory offset, comment length; 100 + 50 = 150 lies past
    // the 120-byte file.
    w.zeros(98).u32(0x06054b50).u16(0).u16(0).u16(1).u16(1).u32(50).u32(100).u16(0);
    ASSERT_EQ(w.size(), 120u);
    EXPECT_EQ(directoryOf(w.data()).error, "The zip's directory points outside the file.");

    // Offset plus size equal to the file size lies inside; 20 bytes cannot hold the record counted.
    varnu::test::ByteWriter fits;
    // 100 + 20 = 120 equals the file size and passes the bounds check; the refusal comes from 20
    // bytes being too few for the 46-byte fixed part of the one record counted, hence the general
    // message.
    fits.zeros(98).u32(0x06054b50).u16(0).u16(0).u16(1).u16(1).u32(20).u32(100).u16(0);
    EXPECT_EQ(directoryOf(fits.data()).error, "Not a zip file, or damaged.");

    ZipBuilder wrapped = threeMembers();
    // The directory is 141 bytes, and 0xFFFFFFF0 + 141 would wrap to 125 in 32 bits, a value
    // inside the file; the expected message shows the sum is not taken in 32 bits.
    wrapped.directoryOffset = 0xFFFFFFF0u;  // offset + size wraps in 32 bits
    EXPECT_EQ(directoryOf(wrapped.bytes()).error, "The zip's directory points outside the file.");
}

TEST(ZipDirectory, RecordsMustFillExactlyTheStatedSizeAndCount) {
    struct Case {
        const char* name;
        ZipBuilder zip;
    };
    std::vector<Case> cases;
    // Each case starts from a valid archive and changes one value, so any refusal comes from that
    // value alone.
    cases.push_back({"total 0 of three", threeMembers()});
    cases.back().zip.totalRecords = 0;
    cases.push_back({"total 2 of three", threeMembers()});
    cases.back().zip.totalRecords = 2;
    cases.push_back({"total 4 of three", threeMembers()});
    cases.back().zip.totalRecords = 4;
    cases.push_back({"second signature wrong", {}});
    cases.back().zip.deflated("a", bytesOf("first"));
    // The second central record's signature is one off, so the walk through the records stops
    // partway.
    cases.back().zip.deflated("b", bytesOf("second")).centralSignature = 0x02014b51;
    cases.back().zip.deflated("c", bytesOf("third"));
    // 46 fixed bytes plus a one-byte name per record, no extra or comment: 141 bytes for three.
    const uint32_t realSize = 3 * (46 + 1);
    cases.push_back({"size a byte short", threeMembers()});
    cases.back().zip.directorySize = realSize - 1;
    cases.push_back({"size a byte long", threeMembers()});
    cases.back().zip.directorySize = realSize + 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Directory d = directoryOf(c.zip.bytes());
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.error, "Not a zip file, or damaged.");
        EXPECT_TRUE(d.entries.empty());
    }
    // The unchanged archive reads, showing each refusal above comes from its change alone.
    EXPECT_EQ(namesOf(directoryOf(threeMembers().bytes())), (std::vector<std::string>{"a", "b", "c"}));
}

// The same two damages through inspectPack and installPack: both pass on the directory's message,
// and the install writes nothing.
TEST(ZipDirectory, DamagedDirectoryRefusesTheWholePack) {
    TempDir dir;
    for (const char* damage : {"signature", "count"}) {
        SCOPED_TRACE(damage);
        ZipBuilder zip;
        zip.deflated("pack.json", bytesOf("{\"name\": \"damaged\"}"));
        zip.deflated("Data/first.txt", bytesOf("first"));
        // Kept by reference so the signature case can change the second of the three Data/ members
        // after the others are added.
        ZipBuilder::Member& second = zip.deflated("Data/second.txt", bytesOf("second"));
        zip.deflated("Data/third.txt", bytesOf("third"));
        if (std::string(damage) == "signature") second.centralSignature = 0x02014b51;
        else zip.totalRecords = 2;
        const std::string pack = dir.write(std::string(damage) + ".zip", zip.bytes());

        EXPECT_EQ(inspectPack(pack).error, "Not a zip file, or damaged.");
        std::atomic<bool> stop{false};
        const std::string target = dir / (std::string(damage) + "-target");
        const PackResult installed = installPack(pack, target, {}, stop);
        EXPECT_FALSE(installed.ok);
        EXPECT_EQ(installed.error, "Not a zip file, or damaged.");
        EXPECT_EQ(installed.files, 0u);
        // The target was either never made or left empty: the install refused before writing any
        // member.
        EXPECT_TRUE(!fs::exists(target) || fs::is_empty(target));
    }
}

TEST(ZipDirectory, KeepsTheRecordedFields) {
    ZipBuilder zip;
    zip.stored("stored", bytesOf("abc"));
    // Extra bytes 9, 9 as the field's id, then length 2 and two data bytes: six bytes the reader
    // must step over in the directory to find the next record whole.
    zip.deflated("dir/deflated", patternBytes(500, 1)).centralExtra = {9, 9, 2, 0, 1, 2};
    zip.deflated("after-extra", bytesOf("x"));
    const Directory d = directoryOf(zip.bytes());
    ASSERT_EQ(d.entries.size(), 3u);
    EXPECT_EQ(d.entries[0].method, 0);
    EXPECT_EQ(d.entries[0].size, 3u);
    EXPECT_EQ(d.entries[0].compressedSize, 3u);
    EXPECT_EQ(d.entries[0].localHeaderOffset, 0u);
    // crc32ForTest gives the CRC independently of the reader, so a match shows the directory's CRC
    // was kept as recorded.
    EXPECT_EQ(d.entries[0].crc32, varnu::test::crc32ForTest(bytesOf("abc")));
    EXPECT_EQ(d.entries[1].method, 8);
    EXPECT_EQ(d.entries[1].size, 500u);
    // The second local header starts after the first: 30 fixed bytes, the 6-byte name "stored" and
    // 3 stored bytes. The central extra does not count here.
    EXPECT_EQ(d.entries[1].localHeaderOffset, 30u + 6 + 3);
    EXPECT_EQ(d.entries[2].name, "after-extra");
}

TEST(ZipDirectory, FindsTheEndRecordBehindTheLongestComment) {
    ZipBuilder zip = threeMembers();
    // 65535 is the largest length a 16-bit comment field holds, so the end record sits 65535 + 22
    // bytes from the end, the furthest a backward search must go.
    zip.comment.assign(65535, 'c');
    EXPECT_EQ(namesOf(directoryOf(zip.bytes())), (std::vector<std::string>{"a", "b", "c"}));

    // An end record's signature inside the comment, with 18 bytes after it, is taken instead, as
    // every reader takes the last one: the empty directory it names does not end where it
    // begins, so the zip is refused rather than read as empty.
    zip.comment.assign(100, 0);
    // Bytes after the signature are zeros, so the planted record reads as no records and a
    // directory of 0 bytes at offset 0, which ends nowhere near where the planted record begins.
    zip.comment[10] = 'P', zip.comment[11] = 'K', zip.comment[12] = 5, zip.comment[13] = 6;
    const Directory d = directoryOf(zip.bytes());
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, "Not a zip file, or damaged.");
    EXPECT_TRUE(d.entries.empty());
}

TEST(ZipDirectory, EndRecordsMustNameTheDirectoryEveryReaderFinds) {
    // Two members whose directory records are of one length, so that either record alone is a
    // directory of the same size: a reader that looks where the end record says and one that looks
    // right before the end record find different members.
    const auto twoMembers = [] {
        ZipBuilder zip;
        zip.deflated("Data/a.txt", bytesOf("a"));
        zip.deflated("Data/b.txt", bytesOf("b"));
        return zip;
    };
    // Count and 32-bit fields hold their marker values, so the ZIP64 record alone gives count,
    // size and offset.
    const auto zip64 = [&] {
        ZipBuilder zip = twoMembers();
        zip.zip64.emplace();
        zip.totalRecords = 0xFFFF;
        zip.directorySize = 0xFFFFFFFFu;
        zip.directoryOffset = 0xFFFFFFFFu;
        return zip;
    };
    // Computed on fresh builders, since each call to twoMembers returns a separate value; record
    // is one record's length, directory where the directory starts.
    const uint64_t record = twoMembers().centralRecord(0).size();
    const uint64_t directory = twoMembers().realDirectoryOffset();
    // The two names are of one length, so both records are too; without this the cases below would
    // not describe either record alone.
    ASSERT_EQ(twoMembers().centralRecord(1).size(), record);
    struct Case {
        const char* name;
        ZipBuilder zip;
    };
    std::vector<Case> cases;
    // The end record names the first record alone; the second ends right before the end record.
    cases.push_back({"two directories", twoMembers()});
    // One record of one record's size at the real offset: the first record alone, leaving the
    // second between it and the end record.
    cases.back().zip.totalRecords = 1;
    cases.back().zip.directorySize = static_cast<uint32_t>(record);
    cases.push_back({"bytes between the directory and the end record", twoMembers()});
    // Four zero bytes between the directory and the end record, so what the end record names no
    // longer ends where it begins.
    cases.back().zip.afterDirectory = {0, 0, 0, 0};
    cases.push_back({"two directories before a ZIP64 record", zip64()});
    // The ZIP64 record names the first record alone, the second standing between it and the ZIP64
    // record.
    cases.back().zip.zip64->total = 1;
    cases.back().zip.zip64->size = record;
    cases.push_back({"bytes between the ZIP64 record and its locator", zip64()});
    // Eight zero bytes between the ZIP64 record and its locator, so the locator no longer stands
    // right after the record.
    cases.back().zip.zip64->beforeLocator = {0, 0, 0, 0, 0, 0, 0, 0};
    {
        // The locator names a record right after a directory of the first member alone; right
        // before the locator stands a record naming both.
        ZipBuilder zip = zip64();
        // realDirectoryOffset is taken before beforeDirectory is filled, so planted is where those
        // inserted bytes begin: the copied first record, then the away record after it.
        const uint64_t planted = zip.realDirectoryOffset();
        zip.beforeDirectory = zip.centralRecord(0);
        // A ZIP64 record naming one record of one record's size at planted, the copy alone.
        const std::vector<uint8_t> away = varnu::test::zip64EndRecord(1, record, planted);
        zip.beforeDirectory.insert(zip.beforeDirectory.end(), away.begin(), away.end());
        // The locator is pointed at the away record, while the ZIP64 record right before the
        // locator still names both members.
        zip.zip64->recordOffset = planted + record;
        cases.push_back({"locator naming a record away from it", zip});
    }
    for (const char* field : {"count", "size", "offset"}) {
        // The ZIP64 record names the second record alone; a plain classic field says otherwise.
        ZipBuilder zip = zip64();
        zip.zip64->total = 1;
        zip.zip64->size = record;
        // directory + record is where the second record starts.
        zip.zip64->offset = directory + record;
        // Each classic field set to a plain value that disagrees: count 2 against 1, size twice a
        // record against one, offset the directory's start against the second record's.
        if (std::string(field) == "count") zip.totalRecords = 2;
        if (std::string(field) == "size") zip.directorySize = static_cast<uint32_t>(2 * record);
        if (std::string(field) == "offset") zip.directoryOffset = static_cast<uint32_t>(directory);
        cases.push_back({field, zip});
    }
    // zipfile gives up at a signature with too few bytes after it; unzip takes the one before.
    cases.push_back({"a signature in the last bytes", twoMembers()});
    // The signature has only three comment bytes after it, fewer than the 18 an end record's
    // fields need.
    cases.back().zip.comment = {'x', 'P', 'K', 5, 6, 'a', 'b', 'c'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Directory d = directoryOf(c.zip.bytes());
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.error, "Not a zip file, or damaged.");
        EXPECT_TRUE(d.entries.empty());
    }

    // What every reader takes alike reads: the ZIP64 record with the classic fields marked or plain
    // and agreeing, and bytes after the end record that hold no signature.
    const std::vector<std::string> both = {"Data/a.txt", "Data/b.txt"};
    // Markers in every classic field, as zip64() leaves them.
    EXPECT_EQ(namesOf(directoryOf(zip64().bytes())), both);
    ZipBuilder plain = twoMembers();
    // A ZIP64 record with the classic fields left plain; they agree with it, so the archive reads.
    plain.zip64.emplace();
    EXPECT_EQ(namesOf(directoryOf(plain.bytes())), both);
    std::vector<uint8_t> trailing = twoMembers().bytes();
    // 65536 trailing bytes with no signature still read; the next check shows this is the most
    // accepted.
    trailing.resize(trailing.size() + 0xFFFF + 1, 'z');
    EXPECT_EQ(namesOf(directoryOf(trailing)), both);
    // One byte more and the end record lies further back than zipfile looks.
    trailing.push_back('z');
    EXPECT_EQ(directoryOf(trailing).error, "Not a zip file, or damaged.");
}

// An end record with no members whose directory offset is its own position.
TEST(ZipDirectory, AnEndRecordFillingTheLastBytesIsTakenWhateverItsFieldsHold) {
    // An empty archive whose directory stands at 0x06054b50: the end record's offset field holds
    // the signature itself, 6 bytes from the end. zipfile takes a record that fills the last 22
    // bytes with no comment before it looks for a later signature, as unzip does.
    const uint64_t offset = 0x06054b50;
    varnu::test::ByteWriter end;
    // The offset field comes 16 bytes into the record, so its four bytes end 2 bytes before the
    // file does, before the zero comment length.
    end.u32(0x06054b50).u16(0).u16(0).u16(0).u16(0).u32(0).u32(static_cast<uint32_t>(offset)).u16(0);
    TempDir dir;
    const std::string path = dir / "sparse.zip";
    {
        std::ofstream out(path, std::ios::binary);
        // Seeking past the end leaves a hole before the record, so the file is offset + 22 bytes
        // long but needs little disk; the directory of 0 bytes at offset ends where the end record
        // starts.
        out.seekp(static_cast<std::streamoff>(offset));
        out.write(reinterpret_cast<const char*>(end.data().data()), static_cast<std::streamsize>(end.size()));
        ASSERT_TRUE(out.good());
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<ZipEntry> entries;
    std::string error;
    // The record filling the last 22 bytes is taken though a signature appears later inside it.
    EXPECT_TRUE(readZipDirectory(in, entries, error)) << error;
    EXPECT_TRUE(entries.empty());
}

TEST(ZipDirectory, UnicodePathFieldsMustNameTheHeadersFile) {
    using Member = ZipBuilder::Member;
    const std::string name = "Data/a.txt";
    // The name in the message is the directory's name, not the one the Unicode path field holds.
    const std::string refused = "A member's Unicode path names another file, and the zip was not trusted: Data/a.txt";
    struct Case {
        const char* title;
        std::function<void(Member&)> change;
        std::string error;
    };
    // A Unicode path field that names keep.txt for a header whose name is Data/a.txt.
    const auto other = varnu::test::unicodePathExtra(name, "keep.txt");
    std::vector<uint8_t> badChecksum = other;
    // Byte 5 lies in the field's checksum, as the case's title says; flipping one bit makes the
    // checksum wrong.
    badChecksum[5] ^= 1;
    std::vector<uint8_t> cutShort = other;
    // Two bytes fewer than the field's length says, so the field runs past the end of the extra.
    cutShort.resize(cutShort.size() - 2);
    // A field of some other kind long enough that the local header's extra is read apart.
    std::vector<uint8_t> longFirst = {0x99, 0x99, 0x2C, 0x01};
    longFirst.resize(4 + 300, 0);
    std::vector<uint8_t> longThenOther = longFirst;
    longThenOther.insert(longThenOther.end(), other.begin(), other.end());
    // A field naming the header's own name, which is accepted wherever it stands.
    const std::vector<uint8_t> same = varnu::test::unicodePathExtra(name, name);
    const Case cases[] = {
        {"another name in the directory record", [&](Member& m) { m.centralExtra = other; }, refused},
        {"another name in the local header", [&](Member& m) { m.localExtra = other; }, refused},
        {"another name behind a long field in the local header", [&](Member& m) { m.localExtra = longThenOther; },
         refused},
        {"another name, its checksum wrong", [&](Member& m) { m.centralExtra = badChecksum; }, refused},
        {"a field cut short by the end of the extra", [&](Member& m) { m.centralExtra = cutShort; }, refused},
        {"a field too short for a name", [&](Member& m) { m.centralExtra = {0x75, 0x70, 3, 0, 1, 0, 0}; }, refused},
        {"another name in one of two fields",
         [&](Member& m) {
             // The agreeing field first, so a reader that stopped at the first Unicode path field
             // would miss the disagreeing second.
             m.centralExtra = same;
             m.centralExtra.insert(m.centralExtra.end(), other.begin(), other.end());
         },
         refused},
        {"the same name in both headers", [&](Member& m) { m.centralExtra = m.localExtra = same; }, ""},
        {"the same name behind a long field", [&](Member& m) {
             m.localExtra = longFirst;
             m.localExtra.insert(m.localExtra.end(), same.begin(), same.end());
         }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ZipBuilder zip;
        zip.deflated("Data/first.txt", bytesOf("first"));
        // A member goes first, so the changed member is not at offset 0; accepted archives list
        // both, refused ones none.
        c.change(zip.deflated(name, bytesOf("a")));
        const Directory d = directoryOf(zip.bytes());
        EXPECT_EQ(d.ok, c.error.empty());
        EXPECT_EQ(d.error, c.error);
        EXPECT_EQ(d.entries.size(), c.error.empty() ? 2u : 0u);
    }
}

TEST(ZipDirectory, RefusesMembersThatShareDataOrNameAnotherFile) {
    struct Case {
        const char* name;
        ZipBuilder zip;
        std::string error;
    };
    std::vector<Case> cases;
    {
        // Thirty records of one member's data: a small archive that would write thirty times its size.
        ZipBuilder zip;
        zip.deflated("a", patternBytes(3000, 1));
        // 29 more records share member 0's local header, 30 records in all for one member's data.
        for (int i = 0; i < 29; ++i) zip.deflated("a", patternBytes(3000, 1)).headerOf = 0;
        cases.push_back({"records sharing one member", zip,
                         "Members of the zip share their data, and the zip was not trusted: a"});
    }
    {
        // A member whose stored data is the whole of a second member, header and all.
        ZipBuilder inner;
        inner.stored("b", bytesOf("inner data"));
        const std::vector<uint8_t> innerBytes = inner.bytes();
        // The first 41 bytes of the inner archive: a 30-byte local header, the one-byte name b and
        // the 10 bytes of "inner data".
        const std::vector<uint8_t> nested(innerBytes.begin(), innerBytes.begin() + 30 + 1 + 10);
        ZipBuilder zip;
        zip.stored("a", nested);
        // a's data starts at 31, after its 30-byte header and one-byte name, so b's record points
        // at the header nested inside a's stored data.
        zip.stored("b", bytesOf("inner data")).localHeaderOffset = 30 + 1;
        cases.push_back({"member inside another", zip,
                         "Members of the zip share their data, and the zip was not trusted: b"});
    }
    {
        ZipBuilder zip;
        zip.deflated("a", bytesOf("first"));
        ZipBuilder::Member& last = zip.stored("last", bytesOf("its data, then the directory"));
        // Both sizes 20 bytes too large, so last's data would reach into the directory that
        // follows it.
        last.compressedSize += 20;
        last.size += 20;
        cases.push_back({"data running into the directory", zip,
                         "A member's data runs into the zip's directory, and the zip was not trusted: last"});
    }
    cases.push_back({"local header names another file", {},
                     "A member's own header names another file, and the zip was not trusted: a.txt"});
    cases.back().zip.deflated("ok", bytesOf("fine"));
    // A local name of the same length as the directory's, so only the bytes differ.
    cases.back().zip.deflated("a.txt", bytesOf("x")).localName = "b.txt";
    cases.push_back({"local name of another length", {},
                     "A member's own header names another file, and the zip was not trusted: a.txt"});
    // A longer local name, which also moves where the data starts.
    cases.back().zip.deflated("a.txt", bytesOf("x")).localName = "a.txt.exe";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Directory d = directoryOf(c.zip.bytes());
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.error, c.error);
        EXPECT_TRUE(d.entries.empty());
    }
}

TEST(ZipDirectory, LocalHeaderMustRecordTheMemberAsTheDirectoryDoes) {
    using Member = ZipBuilder::Member;
    // Both local sizes set to the ZIP64 marker, so the local header must carry a ZIP64 field
    // giving them.
    const auto wide = [](Member& m) { m.localSize = m.localCompressedSize = 0xFFFFFFFFu; };
    // The data-descriptor flag with the local CRC and sizes zeroed, as a streaming writer leaves
    // them.
    const auto deferred = [](Member& m) {
        m.flags |= 0x0008;
        m.localCrc = m.localSize = m.localCompressedSize = 0;
    };
    struct Case {
        const char* name;
        std::function<void(Member&)> change;
    };
    const Case cases[] = {
        {"method", [](Member& m) { m.localMethod = 0; }},
        {"crc", [](Member& m) { m.localCrc = m.crc ^ 1; }},
        {"compressed size", [](Member& m) { m.localCompressedSize = m.compressedSize + 1; }},
        {"size", [](Member& m) { m.localSize = m.size - 1; }},
        {"ZIP64 size", [&](Member& m) { wide(m), m.localExtra = zip64Extra({m.size + 1, m.compressedSize}); }},
        {"ZIP64 compressed size", [&](Member& m) { wide(m), m.localExtra = zip64Extra({m.size, 7}); }},
        {"ZIP64 field too short", [&](Member& m) { wide(m), m.localExtra = zip64Extra({m.size}); }},
        {"marker without a ZIP64 field", wide},
        {"deferred, with a CRC of its own",
         [&](Member& m) { deferred(m), m.localCrc = m.crc ^ 1, m.descriptor = dataDescriptor(m, true, false); }},
        {"deferred, descriptor disagrees",
         [&](Member& m) {
             // The descriptor is built with a size one too large, then the size is restored, so
             // only the descriptor disagrees with the directory.
             deferred(m);
             m.size += 1;
             m.descriptor = dataDescriptor(m, true, false);
             m.size -= 1;
         }},
        {"deferred, no descriptor", deferred},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZipBuilder zip;
        // A 3000-byte patterned member whose header or descriptor each case changes; another
        // member follows, so the changed one is not last.
        c.change(zip.deflated("m.bin", patternBytes(3000, 5)));
        zip.deflated("after", bytesOf("after"));
        const Directory d = directoryOf(zip.bytes());
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.error, "Damaged entry: m.bin");
        EXPECT_TRUE(d.entries.empty());
    }
}

TEST(ZipDirectory, SizesDeferredToAnAgreeingDataDescriptorRead) {
    using Member = ZipBuilder::Member;
    const std::vector<uint8_t> data = patternBytes(3000, 6);
    struct Case {
        const char* name;
        bool stored;
        bool signature;
        bool wideSizes;
        std::function<void(Member&)> local;  // the local header as the writer leaves it
    };
    // The local CRC and both sizes zero, as a writer that knows none of them leaves the header.
    const auto zeros = [](Member& m) { m.localCrc = m.localSize = m.localCompressedSize = 0; };
    const Case cases[] = {
        {"signature, 4-byte sizes", false, true, false, zeros},
        {"no signature", false, false, false, zeros},
        // Info-ZIP gives the uncompressed size it knows from the file.
        {"size known", false, true, false, [](Member& m) { m.localCrc = m.localCompressedSize = 0; }},
        {"ZIP64 header, 8-byte sizes", false, true, true,
         [](Member& m) {
             m.localCrc = 0;
             m.localSize = m.localCompressedSize = 0xFFFFFFFFu;
             m.localExtra = zip64Extra({0, 0});
         }},
        {"8-byte sizes without a ZIP64 field", false, true, true, zeros},
        {"stored", true, true, false, zeros},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZipBuilder zip;
        Member& m = c.stored ? zip.stored("m.bin", data) : zip.deflated("m.bin", data);
        // The data-descriptor flag set and no other, whatever flags the builder gave.
        m.flags = 0x0008;
        c.local(m);
        // The descriptor is built after the header's change, from the member's directory values;
        // the case chooses whether it has a signature and 4- or 8-byte sizes.
        m.descriptor = dataDescriptor(m, c.signature, c.wideSizes);
        // A member follows the one with the descriptor, and is read too, so reading past the
        // descriptor is checked.
        zip.deflated("after", bytesOf("after"));
        const std::vector<uint8_t> bytes = zip.bytes();
        std::istringstream in = streamOf(bytes);
        std::vector<ZipEntry> entries;
        std::string error;
        ASSERT_TRUE(readZipDirectory(in, entries, error)) << error;
        ASSERT_EQ(entries.size(), 2u);
        std::vector<uint8_t> out;
        EXPECT_TRUE(readZipEntry(in, entries[0], out, error)) << error;
        EXPECT_EQ(out, data);
        EXPECT_TRUE(readZipEntry(in, entries[1], out, error)) << error;
        EXPECT_EQ(out, bytesOf("after"));
    }
}

TEST(ZipDirectory, RefusesNamesWithNulEncryptedMembersAndOtherDisks) {
    const std::string severalDisks = "That zip is spread over several disks, which is not supported.";
    struct Case {
        const char* name;
        ZipBuilder zip;
        std::string error;
    };
    std::vector<Case> cases;
    // Each case starts with a valid member first, so its refusal comes from what the case adds
    // after it.
    const auto add = [&](const char* name, const std::string& error) -> ZipBuilder& {
        cases.push_back({name, {}, error});
        cases.back().zip.deflated("first", bytesOf("first"));
        return cases.back().zip;
    };
    // The message shows the whole name, the NUL escaped: cut there, it would name another file.
    add("NUL in a name", "A member's name holds a NUL byte, and the zip was not trusted: Data/trunc\\x00.txt")
        .deflated("Data/trunc\0.txt"s, bytesOf("x"));
    add("encrypted", "Encrypted: m").deflated("m", bytesOf("x")).flags = 0x0001;
    // 0x0041 keeps the encryption bit and adds another; the message is the same as for the bit
    // alone.
    add("strong encryption", "Encrypted: m").deflated("m", bytesOf("x")).flags = 0x0041;
    add("encrypted in its local header alone", "Encrypted: m").deflated("m", bytesOf("x")).localFlags = 0x0001;
    add("end record on disk 1", severalDisks).thisDisk = 1;
    add("directory on disk 1", severalDisks).directoryDisk = 1;
    // Records on this disk differing from the total marks the archive as spanning disks.
    add("fewer records on this disk", severalDisks).recordsOnDisk = 0;
    add("member on disk 1", severalDisks).deflated("m", bytesOf("x")).disk = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Directory d = directoryOf(c.zip.bytes());
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.error, c.error);
        EXPECT_TRUE(d.entries.empty());
    }

    // A ZIP64 archive whose locator counts its disks: one reads, seven are refused.
    std::ostringstream out(std::ios::binary);
    std::vector<ZipCentralRecord> records;
    PackResult totals;
    // Limits lowered to 64 and 2, so two one-byte members put the writer into ZIP64 form with a
    // locator.
    ZipWriter writer{&out, &records, &totals, ZipLimits{64, 2}};
    ASSERT_TRUE(writer.add("a", bytesOf("a")) && writer.add("b", bytesOf("b")) && writer.writeDirectory());
    const std::string written = out.str();
    std::vector<uint8_t> zip64(written.begin(), written.end());
    // The end record takes the last 22 bytes, and the locator's last 4-byte field, the count of
    // disks, ends right before it.
    const size_t disks = zip64.size() - 22 - 4;  // the locator's last field, before the end record
    // The writer counts one disk; the same archive with seven is refused with the several-disks
    // message.
    ASSERT_EQ(zip64[disks], 1);
    EXPECT_EQ(namesOf(directoryOf(zip64)), (std::vector<std::string>{"a", "b"}));
    zip64[disks] = 7;
    EXPECT_EQ(directoryOf(zip64).error, severalDisks);
}

TEST(ZipDirectory, KeepsNamesAsStoredWithOrWithoutTheUtf8Flag) {
    ZipBuilder zip;
    // 0x0800 marks this name as UTF-8; the second name has no flag, and both must come back byte
    // for byte.
    zip.deflated("Data/b\xc3\xa4r.txt", bytesOf("flagged")).flags = 0x0800;
    zip.stored("Data/\xd0\xbc\xd0\xbe\xd0\xb4\xd0\xb5\xd0\xbb\xd1\x8c.m2", bytesOf("unflagged"));
    const std::vector<uint8_t> bytes = zip.bytes();
    const Directory d = directoryOf(bytes);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(namesOf(d), (std::vector<std::string>{"Data/b\xc3\xa4r.txt",
                                                    "Data/\xd0\xbc\xd0\xbe\xd0\xb4\xd0\xb5\xd0\xbb\xd1\x8c.m2"}));
    std::istringstream in = streamOf(bytes);
    std::vector<uint8_t> out;
    std::string error;
    // The unflagged member's data reads through its entry like any other.
    EXPECT_TRUE(readZipEntry(in, d.entries[1], out, error)) << error;
    EXPECT_EQ(out, bytesOf("unflagged"));
}

TEST(ZipDirectory, ReadsAMemberOverFourGiB) {
    // A stored ZIP64 member of 4 GiB + 5 bytes in a sparse file: the directory is read and its
    // layout checked without touching the data.
    const uint64_t size = (uint64_t(1) << 32) + 5;
    const std::string name = "Data/huge.bin";
    varnu::test::ByteWriter local;
    // Local header with sizes marked 0xFFFFFFFF and a 20-byte extra after the name.
    local.u32(0x04034b50).u16(45).u16(0).u16(0).u16(0).u16(0x21).u32(0).u32(0xFFFFFFFF).u32(0xFFFFFFFF);
    // The extra is a ZIP64 field, id 1 and 16 bytes, holding both 64-bit sizes.
    local.u16(static_cast<uint16_t>(name.size())).u16(20).str(name).u16(1).u16(16).u64(size).u64(size);
    // The directory starts right after the local header and the 4 GiB + 5 bytes of stored data.
    const uint64_t directoryOffset = local.size() + size;
    varnu::test::ByteWriter tail;
    tail.u32(0x02014b50).u16(45).u16(45).u16(0).u16(0).u16(0).u16(0x21).u32(0).u32(0xFFFFFFFF).u32(0xFFFFFFFF);
    tail.u16(static_cast<uint16_t>(name.size())).u16(20).u16(0).u16(0).u16(0).u32(0).u32(0);
    // The central record carries the same ZIP64 field after the name; its local header offset is
    // 0.
    tail.str(name).u16(1).u16(16).u64(size).u64(size);
    const uint64_t directorySize = tail.size();
    // ZIP64 end record: 44 bytes follow the size field, then counts of 1 and the directory's size
    // and offset.
    tail.u32(0x06064b50).u64(44).u16(45).u16(45).u32(0).u32(0).u64(1).u64(1).u64(directorySize).u64(directoryOffset);
    // Locator: the ZIP64 record at directoryOffset + directorySize, in an archive of one disk.
    tail.u32(0x07064b50).u32(0).u64(directoryOffset + directorySize).u32(1);
    // Classic end record with the offset marked, so the reader must take it from the ZIP64 record.
    tail.u32(0x06054b50).u16(0).u16(0).u16(1).u16(1).u32(static_cast<uint32_t>(directorySize)).u32(0xFFFFFFFF).u16(0);

    varnu::test::TempDir dir;
    const std::string path = dir / "huge.zip";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(local.data().data()), static_cast<std::streamsize>(local.size()));
        // Seeking over the data leaves a hole, so the 4 GiB member needs little disk.
        out.seekp(static_cast<std::streamoff>(directoryOffset));
        out.write(reinterpret_cast<const char*>(tail.data().data()), static_cast<std::streamsize>(tail.size()));
        ASSERT_TRUE(out.good());
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<ZipEntry> entries;
    std::string error;
    ASSERT_TRUE(readZipDirectory(in, entries, error)) << error;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, name);
    EXPECT_EQ(entries[0].size, size);
    EXPECT_EQ(entries[0].compressedSize, size);
    // checkZipEntry is run on the same stream, for an entry whose data lies past 4 GiB.
    EXPECT_TRUE(checkZipEntry(in, entries[0], error)) << error;
}

TEST(ZipEntryRead, ReadsStoredAndDeflatedMembers) {
    // 300000 bytes, more than one piece of the inflater's output.
    const std::vector<uint8_t> big = patternBytes(300000, 7);  // several inflate pieces
    struct Case {
        const char* name;
        ZipBuilder zip;
        std::vector<uint8_t> expected;
    };
    std::vector<Case> cases;
    cases.push_back({"deflated", {}, big});
    cases.back().zip.deflated("x", big);
    cases.push_back({"stored", {}, bytesOf("plain")});
    cases.back().zip.stored("x", bytesOf("plain"));
    cases.push_back({"empty deflated", {}, {}});
    cases.back().zip.deflated("x", {});
    cases.push_back({"local extra stepped over", {}, bytesOf("abc")});
    // Five local-only extra bytes must be stepped over to reach the data.
    cases.back().zip.deflated("x", bytesOf("abc")).localExtra = {1, 2, 3, 4, 5};
    {
        // Input after the end of the deflate stream is not looked at.
        ZipBuilder zip;
        ZipBuilder::Member& m = zip.deflated("x", bytesOf("abc"));
        // A byte after the deflate stream's end, counted in the compressed size but never looked
        // at.
        m.payload.push_back(0xEE);
        m.compressedSize += 1;
        cases.push_back({"trailing input", zip, bytesOf("abc")});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Non-empty to start with, so even the empty member proves the read replaced out.
        std::vector<uint8_t> out{1, 2, 3};
        EXPECT_EQ(readFirst(c.zip.bytes(), &out), "");
        EXPECT_EQ(out, c.expected);
    }
}

TEST(ZipEntryRead, DamagedMembersAreErrors) {
    struct Case {
        const char* name;
        ZipBuilder zip;
        const char* error;
    };
    const std::vector<uint8_t> data = patternBytes(5000, 3);
    std::vector<Case> cases;
    // Each case is one 5000-byte deflated member with one change, named m.bin so every message
    // ends alike.
    const auto add = [&](const char* name, const char* error) -> ZipBuilder::Member& {
        cases.push_back({name, {}, error});
        return cases.back().zip.deflated("m.bin", data);
    };
    // What the local header and the recorded sizes say is checked for every member when the
    // directory is read; the data when the member is.
    add("local signature", "directory: Damaged entry: m.bin").localSignature = 0x04034b51;
    // A local header offset far past the end of the file.
    add("local header past the end", "directory: Damaged entry: m.bin").localHeaderOffset = 0x7FFFFFF0;
    // 1 GiB of compressed data cannot fit in the file, so the directory read refuses it as
    // truncated.
    add("compressed size past the end", "directory: Truncated: m.bin").compressedSize = 1u << 30;
    {
        ZipBuilder::Member& m = add("cut short inside the file", "Could not decompress: m.bin");
        // Half the compressed size still lies inside the file, so the directory accepts it and the
        // inflate runs out of input.
        m.compressedSize /= 2;
    }
    add("method 12", "Unsupported compression in: m.bin").method = 12;
    add("method 14", "Unsupported compression in: m.bin").method = 14;
    add("crc", "Damaged entry: m.bin").crc ^= 1;
    // The data inflates to 5000 bytes against a recorded 100.
    add("inflates past its size", "Could not decompress: m.bin").size = 100;
    add("inflates short of its size", "Could not decompress: m.bin").size += 1;
    {
        ZipBuilder::Member& m = add("not deflate data", "Could not decompress: m.bin");
        std::fill(m.payload.begin(), m.payload.end(), 0xFF);
    }
    // No compressed bytes at all: nothing to inflate, even when the member holds nothing.
    add("no compressed bytes", "Could not decompress: m.bin").compressedSize = 0;
    cases.push_back({"no compressed bytes for nothing", {}, "Could not decompress: m.bin"});
    cases.back().zip.deflated("m.bin", {}).compressedSize = 0;
    {
        cases.push_back({"stored crc", {}, "Damaged entry: m.bin"});
        cases.back().zip.stored("m.bin", data).crc ^= 0x80000000u;
        cases.push_back({"stored, size recorded wrong", {}, "Damaged entry: m.bin"});
        // A stored member whose two sizes differ passes the directory and is refused when read.
        cases.back().zip.stored("m.bin", data).size -= 1;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readFirst(c.zip.bytes()), c.error);
    }
}

TEST(ZipEntryRead, EveryRefusalShowsTheNameEscaped) {
    // An escape sequence, a carriage return, a line feed and a byte that is no UTF-8: printed raw,
    // they would clear the screen or fake a line of their own.
    const std::string name = "Data/a\x1b[2J\r\nok\xff.bin";
    // Each unprintable or non-UTF-8 byte is shown as \x and two hex digits, while printable bytes
    // stay as they are.
    const std::string shown = "Data/a\\x1b[2J\\x0d\\x0aok\\xff.bin";
    const std::vector<uint8_t> data = patternBytes(3000, 5);
    struct Case {
        const char* title;
        ZipBuilder zip;
        std::string lead;  // the message before the name; "directory: " when the directory read refuses
    };
    std::vector<Case> cases;
    const auto add = [&](const char* title, const std::string& lead) -> ZipBuilder::Member& {
        cases.push_back({title, {}, lead});
        return cases.back().zip.deflated(name, data);
    };
    add("crc", "Damaged entry: ").crc ^= 1;
    // A local size of 3 against the recorded size, caught when the directory is read.
    add("local header of another size", "directory: Damaged entry: ").localSize = 3;
    add("encrypted", "directory: Encrypted: ").flags = 0x0001;
    add("encrypted in the local header", "directory: Encrypted: ").localFlags = 0x0001;
    {
        ZipBuilder::Member& m = add("no deflate data", "Could not decompress: ");
        std::fill(m.payload.begin(), m.payload.end(), 0xFF);
    }
    add("past the end", "directory: Truncated: ").compressedSize = 1u << 30;
    add("method 14", "Unsupported compression in: ").method = 14;
    // Method 0 on a deflated member whose size and compressed size differ.
    add("stored, two sizes", "Damaged entry: ").method = 0;
    add("local header naming another file",
        "directory: A member's own header names another file, and the zip was not trusted: ")
        .localName = "Data/other.bin";
    add("Unicode path naming another file",
        "directory: A member's Unicode path names another file, and the zip was not trusted: ")
        .centralExtra = varnu::test::unicodePathExtra(name, "other.bin");
    add("marked as UTF-8", "directory: A member's name is marked as UTF-8 but is not, and the zip was not trusted: ")
        .flags = 0x0800;
    add("marked as UTF-8 in the local header",
        "directory: A member's name is marked as UTF-8 but is not, and the zip was not trusted: ")
        .localFlags = 0x0800;
    {
        ZipBuilder::Member& m = add("data running into the directory",
                                    "directory: A member's data runs into the zip's directory, and the zip was not "
                                    "trusted: ");
        m.method = 0;
        m.payload = data;
        // Both sizes 10 bytes past the stored payload, so its data reaches into the directory.
        m.size = m.compressedSize = static_cast<uint32_t>(data.size() + 10);
    }
    cases.push_back(
        {"shared data", {}, "directory: Members of the zip share their data, and the zip was not trusted: "});
    cases.back().zip.deflated(name, data);
    // The same name twice, the second record sharing the first's local header.
    cases.back().zip.deflated(name, data).headerOf = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(readFirst(c.zip.bytes()), c.lead + shown);
    }
}

TEST(ZipEntryRead, SmallMemberCannotExpandPastItsRecordedSize) {
    ZipBuilder zip;
    // 16 MiB of zeros deflate to a small payload; with a recorded size of 1000, the read must stop
    // before writing more than that.
    zip.deflated("bomb", std::vector<uint8_t>(16u << 20, 0)).size = 1000;  // 16 MiB of zeros
    std::istringstream in = streamOf(zip.bytes());
    std::vector<ZipEntry> entries;
    std::string error;
    ASSERT_TRUE(readZipDirectory(in, entries, error));
    std::vector<uint8_t> out;
    EXPECT_FALSE(readZipEntry(in, entries[0], out, error));
    EXPECT_EQ(error, "Could not decompress: bomb");
    EXPECT_LE(out.size(), 1000u);
}

TEST(ZipEntryRead, SinkGetsPiecesAndCanStop) {
    const std::vector<uint8_t> data = patternBytes(200000, 9);
    ZipBuilder zip;
    zip.deflated("x", data);
    std::istringstream in = streamOf(zip.bytes());
    std::vector<ZipEntry> entries;
    std::string error;
    ASSERT_TRUE(readZipDirectory(in, entries, error));

    std::vector<uint8_t> joined;
    size_t pieces = 0;
    EXPECT_TRUE(readZipEntry(
        in, entries[0],
        [&](const uint8_t* p, size_t n) {
            joined.insert(joined.end(), p, p + n);
            ++pieces;
            return true;
        },
        error));
    EXPECT_EQ(joined, data);
    // More than one piece for 200000 bytes, so the sink is called repeatedly rather than once with
    // everything.
    EXPECT_GT(pieces, 1u);

    error = "untouched";
    // A sink that returns false stops the read: readZipEntry returns false and leaves error
    // untouched, so a stop is told apart from damage.
    EXPECT_FALSE(readZipEntry(in, entries[0], [](const uint8_t*, size_t) { return false; }, error));
    EXPECT_EQ(error, "untouched");
}

TEST(ZipEntryRead, EveryTruncationIsRefusedCleanly) {
    ZipBuilder zip;
    zip.deflated("one", patternBytes(700, 1));
    zip.stored("two", bytesOf("stored bytes"));
    zip.deflated("three", bytesOf("last member"));
    const std::vector<uint8_t> whole = zip.bytes();
    // Every prefix from 0 bytes up to one byte short of the whole archive.
    for (size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        std::istringstream in = streamOf(cut);
        std::vector<ZipEntry> entries;
        std::string error;
        // A cut archive has lost its end record: nothing can be read from it.
        EXPECT_FALSE(readZipDirectory(in, entries, error));
        EXPECT_TRUE(entries.empty());
    }
}

TEST(ZipEntryRead, NoDamagedByteYieldsWrongData) {
    const std::vector<std::vector<uint8_t>> contents = {patternBytes(700, 1), bytesOf("stored bytes"),
                                                        bytesOf("last member, deflated")};
    ZipBuilder zip;
    zip.deflated("one", contents[0]);
    zip.stored("two", contents[1]);
    zip.deflated("three", contents[2]);
    const std::vector<uint8_t> whole = zip.bytes();
    for (size_t at = 0; at < whole.size(); ++at) {
        SCOPED_TRACE(at);
        std::vector<uint8_t> damaged = whole;
        // One byte flipped at each position in turn; the directory may refuse, or an entry may
        // fail, but any entry read must match its content.
        damaged[at] ^= 0xFF;
        std::istringstream in = streamOf(damaged);
        std::vector<ZipEntry> entries;
        std::string error;
        if (!readZipDirectory(in, entries, error)) continue;
        // Bounded by contents too, should a damaged directory list more entries than three.
        for (size_t i = 0; i < entries.size() && i < contents.size(); ++i) {
            std::vector<uint8_t> out;
            if (readZipEntry(in, entries[i], out, error)) {
                EXPECT_EQ(out, contents[i]) << entries[i].name;
            }
        }
    }
}

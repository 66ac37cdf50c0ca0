/*
 * Tests MemberFile, which finds a named member in a list of open archives and streams its bytes in
 * pieces to a sink. Results are compared with StormLib's own reads across every compression method
 * and layout the MpqBuilder kit writes, and for contents larger than one piece. Members the reader
 * refuses must give a stated reason with no bytes sent. The helpers open one archive, read a
 * member whole through readTo, and fetch StormLib's bytes for comparison.
 */
#include "tools/member_reader.h"

#include <gtest/gtest.h>

#include <StormLib.h>

#include "core/crc32.h"

#include "tests/support/mpq_builder.h"
#include "tests/support/mpq_edit.h"
#include "tests/support/temp_dir.h"

using varnu::test::MpqBuilder;
using varnu::test::MpqCompression;
using varnu::test::MpqLayout;
using varnu::test::TempDir;
using varnu::tools::ArchiveUse;
using varnu::tools::MemberFile;
using varnu::tools::OpenArchive;

namespace {

// Gives deterministic text that differs by seed and position. For seed 1 the first word is "word31
// " and the next is "word38 ", since 31 + 7 % 17 = 38.
std::vector<uint8_t> text(size_t size, int seed) {
    std::string words;
    while (words.size() < size) words += "word" + std::to_string(seed * 31 + static_cast<int>(words.size()) % 17) + " ";
    words.resize(size);
    return std::vector<uint8_t>(words.begin(), words.end());
}

// Opens one archive for reading and records its path in a one-element list, the form MemberFile
// takes.
std::vector<OpenArchive> openOne(const std::string& path) {
    std::vector<OpenArchive> archives(1);
    archives[0].path = path;
    EXPECT_TRUE(archives[0].handle.open(path, ArchiveUse::Reading));
    return archives;
}

struct Read {
    MemberFile::Result result;
    std::vector<uint8_t> bytes;
};

// The member's bytes as StormLib's own read gives them.
std::vector<uint8_t> stormLibBytes(const OpenArchive& archive, const std::string& name) {
    HANDLE file = nullptr;
    EXPECT_TRUE(SFileOpenFileEx(archive.handle.get(), name.c_str(), SFILE_OPEN_FROM_MPQ, &file)) << name;
    // The buffer is cut to the bytes actually returned, so a short read is compared as StormLib
    // gave it.
    std::vector<uint8_t> bytes(SFileGetFileSize(file, nullptr));
    DWORD got = 0;
    EXPECT_TRUE(SFileReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) << name;
    SFileCloseFile(file);
    bytes.resize(got);
    return bytes;
}

// Text with runs of zero bytes, which the sparse method (and only it) needs to be taken.
std::vector<uint8_t> sparseText(size_t size, int seed) {
    std::vector<uint8_t> bytes = text(size, seed);
    // Zeroes 30 bytes every 100, starting at 40 and cut at the end. A 100-byte member gets bytes
    // 40 to 69 zeroed.
    for (size_t at = 40; at < size; at += 100) std::fill_n(bytes.begin() + at, std::min<size_t>(30, size - at), 0);
    return bytes;
}

Read readAll(const std::vector<OpenArchive>& archives, const std::string& name) {
    Read read;
    MemberFile member(archives, name);
    EXPECT_TRUE(member.found()) << name;
    varnu::tools::ReadBuffers buffers;
    // The sink appends each piece and returns true to keep the read going. The result carries
    // read, size, crc32 and the reason.
    read.result = member.readTo(buffers, [&read](const uint8_t* data, size_t size) {
        read.bytes.insert(read.bytes.end(), data, data + size);
        return true;
    });
    return read;
}

}  // namespace

TEST(MemberReader, ReadsEveryMethodLayoutAndSizeAsStormLibDoes) {
    // Each method and combination the kit writes, in each layout, at each size that matters to
    // the read: below a sector, exactly one, many, and more than a piece.
    struct Method {
        const char* name;
        MpqCompression compression;
    };
    const Method methods[] = {{"stored", MpqCompression::None},       {"zlib", MpqCompression::Zlib},
                              {"bzip2", MpqCompression::Bzip2},       {"pkware", MpqCompression::Pkware},
                              {"sparse-zlib", MpqCompression::SparseZlib}, {"implode", MpqCompression::Implode},
                              {"adpcm-huffman", MpqCompression::AdpcmHuffman}};
    struct Layout {
        const char* name;
        MpqLayout layout;
    };
    const Layout layouts[] = {{"sectors", MpqLayout::Sectors},
                              {"sector-crcs", MpqLayout::SectorsWithCrc},
                              {"single-unit", MpqLayout::SingleUnit},
                              {"encrypted", MpqLayout::Encrypted}};
    // Against 4096-byte sectors these are below one sector, exactly one, ten sectors and 5 bytes,
    // and more than one piece.
    const size_t sizes[] = {100, 4096, 10 * 4096 + 5, varnu::tools::kMemberPieceBytes + 3 * 4096 + 7};
    TempDir dir;
    // Each format version gets 7 methods × 4 layouts, less the one skipped pair, × 4 sizes, which
    // makes 108 members. Each member's seed is its running count, so all contents differ.
    for (int version : {1, 2}) {
        SCOPED_TRACE("format version " + std::to_string(version));
        MpqBuilder builder;
        builder.formatVersion(version);
        std::vector<std::string> names;
        for (const Method& method : methods) {
            for (const Layout& layout : layouts) {
                // StormLib does not write sound methods in one unit.
                if (method.compression == MpqCompression::AdpcmHuffman && layout.layout == MpqLayout::SingleUnit) {
                    continue;
                }
                for (size_t size : sizes) {
                    names.push_back(std::string(method.name) + "." + layout.name + "." + std::to_string(size));
                    builder.add(names.back(), sparseText(size, static_cast<int>(names.size())), method.compression,
                                layout.layout);
                }
            }
        }
        const std::vector<OpenArchive> archives = openOne(builder.write(dir / ("v" + std::to_string(version) + ".mpq")));
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            const std::vector<uint8_t> expected = stormLibBytes(archives[0], name);
            const Read read = readAll(archives, name);
            EXPECT_TRUE(read.result.read) << read.result.reason;
            EXPECT_TRUE(read.bytes == expected) << read.bytes.size() << " bytes, StormLib reads " << expected.size();
            EXPECT_EQ(read.result.size, expected.size());
            // The reader's own size and CRC must match StormLib's bytes, not just the bytes it
            // sent.
            EXPECT_EQ(read.result.crc32, varnu::crc32Of(expected.data(), expected.size()));
        }
    }
}

TEST(MemberReader, ContentLargerThanAPieceComesOutWhole) {
    // Packed small enough to be read whole at once, unpacked over several pieces, ending mid-piece.
    TempDir dir;
    const size_t size = 2 * varnu::tools::kMemberPieceBytes + 12345;
    const std::vector<OpenArchive> archives = openOne(MpqBuilder()
                                                          .add("Plain.txt", text(size, 1))
                                                          .add("Secret.txt", text(size, 2), MpqCompression::Zlib,
                                                               MpqLayout::Encrypted)
                                                          .write(dir / "common.mpq"));
    // Seeds follow the order in which the members were built: 1 for Plain.txt, then 2 for
    // Secret.txt.
    int seed = 1;
    for (const char* name : {"Plain.txt", "Secret.txt"}) {
        SCOPED_TRACE(name);
        const Read read = readAll(archives, name);
        EXPECT_TRUE(read.result.read) << read.result.reason;
        EXPECT_EQ(read.result.size, size);
        EXPECT_TRUE(read.bytes == text(size, seed++));
    }
}

TEST(MemberReader, RefusesStoredDataStormLibMishandles) {
    TempDir dir;
    const std::string path = MpqBuilder()
                                 .add("Table.bin", text(10000, 1))  // first: its sector table follows the header
                                 .add("Lzma.txt", text(10000, 2), MpqCompression::Lzma)
                                 .add("Bzip2.txt", text(3000, 3), MpqCompression::Bzip2)
                                 .add("Fine.txt", text(10000, 4))
                                 .add("Huge.txt", text(1000, 5), MpqCompression::Zlib, MpqLayout::SingleUnit)
                                 .write(dir / "common.mpq");
    // A table that does not start with its own length (it is 4 words long: 3 sectors and the end).
    varnu::test::patchU32(path, 32, 13);
    // One sector of bzip2 that unpacks to 3000 bytes where the archive now says 1000.
    varnu::test::claimFileSize(path, "Bzip2.txt", 1000);
    // One piece that claims 300 MiB, which StormLib would make room for before reading it.
    varnu::test::claimFileSize(path, "Huge.txt", 300u << 20);
    const std::vector<OpenArchive> archives = openOne(path);
    struct Case {
        const char* name;
        const char* reason;
    };
    const Case cases[] = {
        {"Table.bin", "its sector table is damaged"},
        {"Lzma.txt", "an LZMA sector, which StormLib cannot unpack"},
        {"Bzip2.txt", "a bzip2 sector that does not end where it should"},
        {"Huge.txt", "a file in one piece that claims more than 256 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Read read = readAll(archives, c.name);
        // Each refusal comes from the archive, not the sink. So sinkFailed stays false and no
        // bytes reach the sink.
        EXPECT_FALSE(read.result.read);
        EXPECT_FALSE(read.result.sinkFailed);
        EXPECT_EQ(read.result.reason, c.reason);
        EXPECT_TRUE(read.bytes.empty());
    }
    // The damage to the other members must not stop a sound member of the same archive from
    // reading.
    EXPECT_EQ(readAll(archives, "Fine.txt").bytes, text(10000, 4));
}

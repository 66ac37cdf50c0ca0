#include "tools/member_reader.h"

#include <gtest/gtest.h>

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

std::vector<uint8_t> text(size_t size, int seed) {
    std::string words;
    while (words.size() < size) words += "word" + std::to_string(seed * 31 + static_cast<int>(words.size()) % 17) + " ";
    words.resize(size);
    return std::vector<uint8_t>(words.begin(), words.end());
}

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

Read readAll(const std::vector<OpenArchive>& archives, const std::string& name) {
    Read read;
    MemberFile member(archives, name);
    EXPECT_TRUE(member.found()) << name;
    varnu::tools::ReadBuffers buffers;
    read.result = member.readTo(buffers, [&read](const uint8_t* data, size_t size) {
        read.bytes.insert(read.bytes.end(), data, data + size);
        return true;
    });
    return read;
}

}  // namespace

TEST(MemberReader, ReadsEveryMethodAndLayoutTheGameUses) {
    TempDir dir;
    struct Case {
        const char* name;
        MpqCompression method;
        MpqLayout layout;
    };
    const Case cases[] = {
        {"Stored.txt", MpqCompression::None, MpqLayout::Sectors},
        {"Zlib.txt", MpqCompression::Zlib, MpqLayout::Sectors},
        {"Bzip2.txt", MpqCompression::Bzip2, MpqLayout::Sectors},
        {"Pkware.txt", MpqCompression::Pkware, MpqLayout::Sectors},
        {"Sparse.txt", MpqCompression::SparseZlib, MpqLayout::Sectors},
        {"Implode.txt", MpqCompression::Implode, MpqLayout::Sectors},
        {"Crc.txt", MpqCompression::Zlib, MpqLayout::SectorsWithCrc},
        {"Single.txt", MpqCompression::Bzip2, MpqLayout::SingleUnit},
        {"Secret.txt", MpqCompression::Bzip2, MpqLayout::Encrypted},
        {"SingleZlib.txt", MpqCompression::Zlib, MpqLayout::SingleUnit},
        {"SecretPkware.txt", MpqCompression::Pkware, MpqLayout::Encrypted},
        {"SecretImplode.txt", MpqCompression::Implode, MpqLayout::Encrypted},
        {"SecretStored.txt", MpqCompression::None, MpqLayout::Encrypted},
    };
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        MpqBuilder builder;
        builder.formatVersion(version);
        int seed = 0;
        for (const Case& c : cases) builder.add(c.name, text(10000, seed++), c.method, c.layout);
        const std::vector<OpenArchive> archives = openOne(builder.write(dir / ("v" + std::to_string(version) + ".mpq")));
        seed = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const Read read = readAll(archives, c.name);
            EXPECT_TRUE(read.result.read) << read.result.reason;
            EXPECT_EQ(read.bytes, text(10000, seed++));
            EXPECT_EQ(read.result.size, 10000u);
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
        EXPECT_FALSE(read.result.read);
        EXPECT_FALSE(read.result.sinkFailed);
        EXPECT_EQ(read.result.reason, c.reason);
        EXPECT_TRUE(read.bytes.empty());
    }
    EXPECT_EQ(readAll(archives, "Fine.txt").bytes, text(10000, 4));
}

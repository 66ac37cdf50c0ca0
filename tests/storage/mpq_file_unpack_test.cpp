#include "storage/mpq_file_unpack.h"

#include <string>
#include <vector>

#include <StormLib.h>
#include <gtest/gtest.h>

#include "storage/mpq_archive_check.h"
#include "storage/mpq_file_check.h"
#include "storage/mpq_unpack_limit.h"
#include "storage/positioned_file.h"
#include "tests/support/memory_use.h"
#include "tests/support/mpq_builder.h"
#include "tests/support/mpq_edit.h"
#include "tests/support/temp_dir.h"

using varnu::MpqFileReader;
using varnu::test::MpqCompression;
using varnu::test::TempDir;

namespace {

constexpr char kMember[] = "Claims\\1.txt";
constexpr uint32_t kClaimed = 256u << 20;
// What reading a member of a few KB may cost at its peak, a sanitizer's own memory and all.
constexpr double kMostReadMiB = 16;

struct Read {
    varnu::UnpackResult result;
    std::vector<uint8_t> bytes;
};

// Reads `name` of the archive at `path` with our own read, as the extraction does.
Read readMember(MpqFileReader& reader, const std::string& path, const std::string& name) {
    Read read;
    varnu::MpqArchiveLayout archive;
    void* handle = varnu::openCheckedMpqArchive(path, MPQ_OPEN_NO_LISTFILE | MPQ_OPEN_NO_ATTRIBUTES, nullptr, &archive);
    EXPECT_NE(handle, nullptr);
    if (!handle) return read;
    HANDLE file = nullptr;
    varnu::MpqFileLayout member;
    const bool found = SFileOpenFileEx(handle, name.c_str(), SFILE_OPEN_FROM_MPQ, &file) &&
                       varnu::openedMpqFileLayout(file, member);
    if (file) SFileCloseFile(file);
    SFileCloseArchive(handle);
    EXPECT_TRUE(found);
    if (!found) return read;
    read.result = reader.read(varnu::PositionedFile(path), archive, member, [&read](const uint8_t* data, size_t size) {
        read.bytes.insert(read.bytes.end(), data, data + size);
        return true;
    });
    return read;
}

}  // namespace

TEST(MpqFileReader, AMemberInOnePieceGetsRoomOnlyForWhatItsBytesCanGive) {
    // Each method, as written and then claiming 256 MiB: the claim is refused, with its reason,
    // before room is made for it. (StormLib writes no member in one piece packed with ADPCM.)
    struct Case {
        const char* name;
        MpqCompression compression;
        const char* reason;  // null: that the stored bytes cannot give the claim
    };
    const Case cases[] = {
        {"stored", MpqCompression::None, "its stored data is shorter than its size"},
        {"zlib", MpqCompression::Zlib, nullptr},
        {"bzip2", MpqCompression::Bzip2, nullptr},
        {"PKWARE", MpqCompression::Pkware, nullptr},
        {"sparse zlib", MpqCompression::SparseZlib, nullptr},
        {"imploded", MpqCompression::Implode, nullptr},
        {"LZMA", MpqCompression::Lzma, "an LZMA sector, which StormLib cannot unpack"},
    };
    MpqFileReader reader(1 << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string written = varnu::test::writeArchiveInPieces(dir / "written.mpq", 1, c.compression);
        const std::string claims = varnu::test::writeArchiveOfClaims(dir / "claims.mpq", 1, kClaimed, c.compression);
        if (c.compression != MpqCompression::Lzma) {
            const Read whole = readMember(reader, written, kMember);
            EXPECT_TRUE(whole.result.unpacked) << whole.result.reason;
            EXPECT_EQ(whole.bytes.size(), varnu::test::mpqBlockOf(written, kMember).fileSize);
        }

        const double before = varnu::test::startPeakMemory();
        const Read claimed = readMember(reader, claims, kMember);
        EXPECT_LT(varnu::test::residentPeakMiB() - before, kMostReadMiB);
        EXPECT_FALSE(claimed.result.unpacked);
        EXPECT_TRUE(claimed.bytes.empty());
        const uint32_t stored = varnu::test::mpqBlockOf(claims, kMember).storedSize;
        EXPECT_EQ(claimed.result.reason, c.reason ? c.reason : varnu::claimBeyondStoredBytes(stored, kClaimed));
    }
}

/*
 * Tests checkMpqArchive, which decides before StormLib is used whether a file is an MPQ archive
 * the library handles correctly. It also tests openCheckedMpqArchive, which must refuse the same
 * files with the same reason by returning null. Archives are made by MpqBuilder and then damaged
 * in place with byte patches, and each refusal must name one specific reason. Each admitted
 * archive is also opened through openCheckedMpqArchive and closed again. Header field offsets come
 * from the test mpq_header helpers or from the constants declared here.
 */
#include "storage/mpq_archive_check.h"

#include <cstring>
#include <filesystem>
#include <functional>

#include <StormLib.h>
#include <gtest/gtest.h>

#include "core/byte_reader.h"
#include "core/file_bytes.h"
#include "storage/mpq_header_search.h"
#include "tests/support/mpq_builder.h"
#include "tests/support/mpq_edit.h"
#include "tests/support/realdata.h"
#include "tests/support/temp_dir.h"

using varnu::checkMpqArchive;
using varnu::test::leadingBytes;
using varnu::test::MpqBuilder;
using varnu::test::TempDir;
namespace header = varnu::test::mpq_header;

namespace {

// An archive behind a 512-byte user-data block, as some tools write them.
std::string withUserData(const std::string& archive, const std::string& path, uint32_t headerOffset) {
    // A 512-byte zero block whose first 8 bytes are a signature and, at offset 4, the user data
    // size. The header offset goes in bytes 8 to 11, little-endian, and the archive is appended
    // after the block. Example: a headerOffset of 512 writes 00 02 00 00, pointing at the appended
    // header.
    std::vector<uint8_t> bytes(512, 0);
    const uint8_t start[] = {'M', 'P', 'Q', 0x1B, 16, 0, 0, 0};
    std::copy(std::begin(start), std::end(start), bytes.begin());
    for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<uint8_t>(headerOffset >> (8 * i));
    const std::vector<uint8_t> rest = varnu::readFileBytes(archive);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    varnu::writeFileBytes(path, bytes.data(), bytes.size());
    return path;
}

// Expected for every file where neither offset 0 nor any 512-byte boundary within the search limit
// holds a header.
constexpr const char* kNoHeader =
    "no MPQ header at the start of the file or at any 512-byte boundary in its first 128 MiB";

// An archive of one file behind `leading`, written to `path`.
std::string behind(const std::vector<uint8_t>& leading, const std::string& path) {
    return MpqBuilder().leadingBlock(leading).add("a.txt", std::string("a")).write(path);
}

// Closes the handle at once, so repeated calls in loops keep no archive open.
bool opensInStormLib(const std::string& path) {
    void* handle = varnu::openCheckedMpqArchive(path, 0);
    if (handle) SFileCloseArchive(handle);
    return handle != nullptr;
}

}  // namespace

TEST(MpqArchiveCheck, AdmitsArchivesAsTheyAreWritten) {
    TempDir dir;
    // Formats 1 to 4 each pass the check and open.
    for (int version = 1; version <= 4; ++version) {
        SCOPED_TRACE(version);
        const std::string path = MpqBuilder()
                                     .formatVersion(version)
                                     .add("a.txt", std::string("a"))
                                     .write(dir / ("v" + std::to_string(version) + ".mpq"));
        std::string reason;
        EXPECT_TRUE(checkMpqArchive(path, &reason)) << reason;
        EXPECT_TRUE(opensInStormLib(path));
    }
    const std::string plain = MpqBuilder().add("a.txt", std::string("a")).write(dir / "plain.mpq");
    EXPECT_TRUE(checkMpqArchive(withUserData(plain, dir / "user-data.mpq", 512)));
    EXPECT_TRUE(opensInStormLib(dir / "user-data.mpq"));

    // Behind a leading block the header is found at a 512-byte boundary, where StormLib finds it.
    struct Leading {
        const char* name;
        std::vector<uint8_t> bytes;
        uint64_t start;
    };
    // A map's 512-byte block followed by a user data block. The expected start is still 1024, the
    // boundary where the archive follows both blocks, not wherever the user data points.
    std::vector<uint8_t> mapWithUserData = leadingBytes(512, "HM3W");
    const std::vector<uint8_t> userData = varnu::test::mpqUserDataBlock(1024);  // would point past the archive
    mapWithUserData.insert(mapWithUserData.end(), userData.begin(), userData.end());
    const Leading leading[] = {
        {"a map's block", leadingBytes(512, "HM3W"), 512},
        {"1 KiB of other data", std::vector<uint8_t>(1024, 0xEE), 1024},
        {"a map's block holding user data, which maps do not have", mapWithUserData, 1024},
    };
    for (const Leading& l : leading) {
        SCOPED_TRACE(l.name);
        const std::string path = behind(l.bytes, dir / "leading.mpq");
        std::string reason;
        varnu::MpqArchiveLayout layout;
        EXPECT_TRUE(checkMpqArchive(path, &reason, &layout)) << reason;
        EXPECT_EQ(layout.start, l.start);
        EXPECT_TRUE(opensInStormLib(path));
    }

    for (const char* real : {"mpq/stormjs_vanilla-standard.mpq", "mpq/stormjs_tbc-standard.mpq",
                             "mpq/stormjs_size.mpq", "mpq/blizzardry_dummy_empty.mpq"}) {
        SCOPED_TRACE(real);
        const std::string path = varnu::test::realDataPath(real);
        // Real-data archives that are not present are skipped rather than failed.
        if (path.empty()) continue;
        std::string reason;
        EXPECT_TRUE(checkMpqArchive(path, &reason)) << reason;
    }
}

namespace {

// Where a version 3 header keeps the offsets of its BET and HET tables.
constexpr uint64_t kBetTableOffsetAt = 52;
// Each offset is a 64-bit field counted from the header, which MpqBuilder writes at the start of
// the file.
constexpr uint64_t kHetTableOffsetAt = 60;
// Where a version 3 header keeps the archive's size, and a version 4 header the block table's.
constexpr uint64_t kArchiveSize64At = 44;
constexpr uint64_t kHiBlockTableOffsetAt = 32;
// 64-bit size of the block table in a version 4 header.
constexpr uint64_t kBlockTableSize64At = 76;

/// Makes the HET or BET table whose offset the header keeps at `offsetAt` claim `unpacked`
/// bytes once unpacked (its header: signature, version, unpacked size).
std::string withExtendedTableClaim(const std::string& path, uint64_t offsetAt, uint32_t unpacked) {
    // Reads the table's 64-bit offset from the header, then overwrites the unpacked-size field.
    // That field sits 8 bytes into the table, past its 4-byte signature and 4-byte version.
    const std::vector<uint8_t> bytes = varnu::readFileBytes(path);
    uint64_t tableAt = 0;
    std::memcpy(&tableAt, bytes.data() + offsetAt, sizeof tableAt);
    varnu::test::patchU32(path, tableAt + 8, unpacked);
    return path;
}

}  // namespace

TEST(MpqArchiveCheck, RefusesWhatStormLibMishandlesWithTheReason) {
    TempDir dir;
    const std::string good = MpqBuilder().add("a.txt", std::string("a")).write(dir / "good.mpq");
    const std::string v3 = MpqBuilder().formatVersion(3).add("a.txt", std::string("a")).write(dir / "v3.mpq");
    const std::string v2 = MpqBuilder().formatVersion(2).add("a.txt", std::string("a")).write(dir / "v2.mpq");
    const std::string v4 = MpqBuilder().formatVersion(4).add("a.txt", std::string("a")).write(dir / "v4.mpq");
    using Damage = std::function<std::string(const std::string& copy)>;
    // Every case damages a fresh copy, so good, v2, v3 and v4 stay intact for the later cases.
    const auto copyOf = [&](const std::string& from, const std::string& to) {
        const std::vector<uint8_t> bytes = varnu::readFileBytes(from);
        varnu::writeFileBytes(to, bytes.data(), bytes.size());
        return to;
    };
    struct Case {
        const char* name;
        std::string base;
        Damage damage;  // changes the copy at the path it is given
        std::string reason;
    };
    const Case cases[] = {
        {"not an archive", good, [&](const std::string& p) { return dir.write(p, std::string("plain text")); },
         kNoHeader},
        {"an empty file", good, [&](const std::string& p) { return dir.write(p, std::string()); }, kNoHeader},
        {"an archive 100 bytes in, off every boundary", good,
         [&](const std::string& p) { return behind(std::vector<uint8_t>(100, 0), p); }, kNoHeader},
        {"an archive only past the first 128 MiB", good,
         [&](const std::string& p) {
             // The file is filled with zeros up to kMpqHeaderSearchEnd, and the archive is written
             // exactly there, the first byte beyond the search.
             std::filesystem::resize_file(dir.write(p, std::string()), varnu::kMpqHeaderSearchEnd);
             varnu::test::patchBytes(p, varnu::kMpqHeaderSearchEnd, varnu::readFileBytes(good));
             return p;
         },
         kNoHeader},
        {"an MPK header before the archive, which StormLib aborts on", good,
         [&](const std::string& p) { return behind(leadingBytes(512, "MPK\x1A"), p); },
         "an MPK archive header at offset 0, a format this tool does not read"},
        {"a header of 16 bytes before the archive, which StormLib would pass over", good,
         [&](const std::string& p) {
             // The 16 at byte 4 is the header size field, so this header claims 16 bytes.
             return behind(leadingBytes(512, std::string("MPQ\x1A\x10\0\0\0", 8)), p);
         },
         "the MPQ header at offset 0 states a size of 16 bytes, less than any header takes"},
        {"user data whose sizes disagree, which StormLib would pass over", good,
         [&](const std::string& p) {
             withUserData(good, p, 512);
             // The header lies 512 bytes in, so a stated 1024 bytes of user data cannot fit before
             // it.
             varnu::test::patchU32(p, 4, 1024);  // more user data than lies before the header
             return p;
         },
         "the user data states sizes that disagree"},
        {"user data pointing past the first 128 MiB", good,
         [&](const std::string& p) {
             withUserData(good, p, uint32_t(varnu::kMpqHeaderSearchEnd));
             // Grows the file past the pointed-at offset, so the refusal comes from the search
             // limit rather than from the file's end.
             std::filesystem::resize_file(p, varnu::kMpqHeaderSearchEnd + 4096);
             return p;
         },
         "the user data points past the first 128 MiB, where StormLib stops looking"},
        {"a header cut short", good,
         [&](const std::string& p) {
             std::vector<uint8_t> bytes = varnu::readFileBytes(good);
             // Only 20 bytes of the header remain.
             bytes.resize(20);
             return dir.write(p, bytes);
         },
         "the MPQ header is cut short"},
        {"sector shift 0", good, [](const std::string& p) { varnu::test::patchU16(p, header::kSectorShift, 0); return p; },
         "a sector-size shift of 0, outside the 1 to 12 real archives use"},
        {"sector shift 24: a sector of 0 bytes", good,
         [](const std::string& p) { varnu::test::patchU16(p, header::kSectorShift, 24); return p; },
         "a sector-size shift of 24, outside the 1 to 12 real archives use"},
        {"a hash table of 6 entries", good,
         [](const std::string& p) { varnu::test::patchU32(p, header::kHashTableEntries, 6); return p; },
         "a hash table of 6 entries, not a power of two"},
        {"a hash table past the end", good,
         [](const std::string& p) { varnu::test::patchU32(p, header::kHashTableOffset, 0xFFFFFF00u); return p; },
         "the hash table lies outside the file"},
        {"a hash table too large for the file", good,
         [](const std::string& p) { varnu::test::patchU32(p, header::kHashTableEntries, 1u << 28); return p; },
         "the hash table lies outside the file"},
        {"a block table too large for the file", good,
         [](const std::string& p) { varnu::test::patchU32(p, header::kBlockTableEntries, 0x08000000u); return p; },
         "the block table lies outside the file"},
        {"user data pointing past the end", good,
         [&](const std::string& p) { return withUserData(good, p, 0x7FFFFFFF); },
         "the user data points outside the file"},
        {"user data pointing at no header", good,
         [&](const std::string& p) { return withUserData(good, p, 256); },
         "the user data does not point at an MPQ header"},
        {"a hi-block table past the end", v2,
         [](const std::string& p) { varnu::test::patchU32(p, 36, 0x10); return p; },
         "the hi-block table lies outside the file"},
        {"a HET table past the end", v3,
         [](const std::string& p) { varnu::test::patchU32(p, 64, 0x10); return p; },
         "the HET table lies outside the file"},
        {"a HET table claiming 2 GiB unpacked", v3,
         [](const std::string& p) { return withExtendedTableClaim(p, kHetTableOffsetAt, 0x7FFFFFF0u); },
         "the HET table claims more than 256 MiB unpacked"},
        {"a BET table claiming 2 GiB unpacked", v3,
         [](const std::string& p) { return withExtendedTableClaim(p, kBetTableOffsetAt, 0x7FFFFFF0u); },
         "the BET table claims more than 256 MiB unpacked"},
        // A version 3 header stores no table sizes: the last table reaches to the archive's end,
        // here the file's (the archive size stored as 0), 64 bytes past its entries.
        {"a version 3 block table reaching to the end of a longer file", v3,
         [](const std::string& p) {
             // Appends 64 zero bytes and zeroes the stored archive size. The block table then runs
             // to the end of the file, 64 bytes past its entries.
             const std::vector<uint8_t> bytes = varnu::readFileBytes(p);
             varnu::test::patchBytes(p, bytes.size(), std::vector<uint8_t>(64, 0));
             varnu::test::patchBytes(p, kArchiveSize64At, std::vector<uint8_t>(8, 0));
             return p;
         },
         "the block table reaches past its entries"},
        {"a version 2 hash table with room to spare before the block table", v2,
         [](const std::string& p) {
             // Appends 16 bytes and moves the block table offset 16 later. The hash table, which
             // runs up to the block table, then spans 16 bytes more than its entries.
             const std::vector<uint8_t> bytes = varnu::readFileBytes(p);
             varnu::test::patchBytes(p, bytes.size(), std::vector<uint8_t>(16, 0));
             const uint32_t blockAt = varnu::loadU32LE(bytes.data() + header::kBlockTableOffset);
             varnu::test::patchU32(p, header::kBlockTableOffset, blockAt + 16);
             return p;
         },
         "the hash table reaches past its entries"},
        {"a version 3 block table reaching to a hi-block table further on", v3,
         [](const std::string& p) {
             // 4096 zero bytes keep a hi-block table placed 2048 bytes past the block table's
             // start inside the file. The block table then reaches up to it.
             const std::vector<uint8_t> bytes = varnu::readFileBytes(p);
             varnu::test::patchBytes(p, bytes.size(), std::vector<uint8_t>(4096, 0));
             const uint32_t blockAt = varnu::loadU32LE(bytes.data() + header::kBlockTableOffset);
             varnu::test::patchU32(p, kHiBlockTableOffsetAt, blockAt + 2048);
             return p;
         },
         "the block table reaches past its entries"},
        {"a version 3 hash table after the block table", v3,
         [](const std::string& p) {
             std::vector<uint8_t> bytes = varnu::readFileBytes(p);
             const uint32_t hashAt = varnu::loadU32LE(bytes.data() + header::kHashTableOffset);
             const uint32_t entries = varnu::loadU32LE(bytes.data() + header::kHashTableEntries);
             // Moved past the end, with more of the file after it, which StormLib reads too.
             std::vector<uint8_t> table(bytes.begin() + hashAt, bytes.begin() + hashAt + entries * 16);
             table.resize(table.size() + 2048, 0);
             const uint64_t movedTo = bytes.size() + 1024;
             varnu::test::patchBytes(p, movedTo, table);
             varnu::test::patchU32(p, header::kHashTableOffset, static_cast<uint32_t>(movedTo));
             return p;
         },
         "the hash table reaches past its entries"},
        {"a version 4 block table stored in more bytes than its entries", v4,
         [](const std::string& p) {
             const std::vector<uint8_t> bytes = varnu::readFileBytes(p);
             varnu::test::patchBytes(p, bytes.size(), std::vector<uint8_t>(64, 0));  // room for them
             // Claims one more 16-byte entry than the table holds, and the 64 appended bytes keep
             // that claim inside the file.
             varnu::test::patchU32(p, kBlockTableSize64At, varnu::loadU32LE(bytes.data() + header::kBlockTableEntries) * 16 + 16);
             return p;
         },
         "the block table reaches past its entries"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.damage(copyOf(c.base, dir / "damaged.mpq"));
        std::string reason;
        EXPECT_FALSE(checkMpqArchive(path, &reason));
        EXPECT_EQ(reason, c.reason);
        // Cleared so the next comparison proves openCheckedMpqArchive sets the reason itself.
        reason.clear();
        EXPECT_EQ(varnu::openCheckedMpqArchive(path, 0, &reason), nullptr);
        EXPECT_EQ(reason, c.reason);
    }
    std::string reason;
    // A missing file gives the system's error text, not the no-header reason.
    EXPECT_FALSE(checkMpqArchive(dir / "missing.mpq", &reason));
    EXPECT_EQ(reason, "No such file or directory");
}

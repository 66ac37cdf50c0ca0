/*
 * Tests betHeldFiles, which counts the files an archive's BET table marks as existing, and the BET
 * checks inside checkMpqArchive. Archives come from MpqBuilder; replaceBetTable then swaps in a
 * hand-built table body, stored plain or packed, so counts and flags can be set freely.
 * heldFilesOf runs checkMpqArchive first, because its layout supplies the archive start and the
 * BET table's position and stored size that betHeldFiles reads.
 */
#include "storage/mpq_bet_check.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/mpq_archive_check.h"
#include "storage/positioned_file.h"
#include "tests/support/mpq_builder.h"
#include "tests/support/mpq_edit.h"
#include "tests/support/temp_dir.h"

using varnu::betHeldFiles;
using varnu::checkMpqArchive;
using varnu::test::MpqBuilder;
using varnu::test::TempDir;

namespace {

// Packing method bytes handed to replaceBetTable; 0 stores the table unpacked.
constexpr uint8_t kZlib = 0x02;
constexpr uint8_t kBzip2 = 0x10;

// What follows a BET table's 12-byte start: its 19 header words (the counts that matter here
// given, the rest 0) and as many bytes as `payload` after them, all 0.
std::vector<uint8_t> betBody(uint32_t entries, uint32_t entryBits, uint32_t hashBits, uint32_t flags,
                             size_t payload) {
    // Word 0 is the body size, filled in below; words 1, 3, 14 and 18 take the entry count, bits
    // per entry, name hash bits and flag count.
    std::vector<uint32_t> words(19, 0);
    words[1] = entries;
    words[3] = entryBits;
    words[14] = hashBits;
    words[18] = flags;
    std::vector<uint8_t> body;
    for (uint32_t word : words) {
        // Each word goes out little-endian, low byte first.
        for (int b = 0; b < 4; ++b) body.push_back(static_cast<uint8_t>(word >> (8 * b)));
    }
    body.resize(body.size() + payload, 0);
    // The size counts the 76 header bytes plus the payload, so betBody(4, 32, 56, 2, 52) states
    // 128.
    words[0] = static_cast<uint32_t>(body.size());
    for (int b = 0; b < 4; ++b) body[b] = static_cast<uint8_t>(words[0] >> (8 * b));
    return body;
}

constexpr uint32_t kExists = 0x80000000;  // MPQ_FILE_EXISTS
constexpr uint32_t kFlagIndexAt = 3;      // the entry bits before an entry's flag index

// What follows a BET table's 12-byte start for entries that each hold only a flag index (of
// `indexBits` bits, after kFlagIndexAt bits of nothing): its header, the flags, the entries.
std::vector<uint8_t> betBodyOfFlags(const std::vector<uint32_t>& flags, const std::vector<uint32_t>& flagIndices,
                                    uint32_t indexBits) {
    // With indexBits 2 an entry is 5 bits, so the four entries of "two of four" take 20 bits,
    // which round up to 3 bytes.
    const uint32_t entryBits = kFlagIndexAt + indexBits;
    std::vector<uint8_t> body = betBody(static_cast<uint32_t>(flagIndices.size()), entryBits, 0,
                                        static_cast<uint32_t>(flags.size()), 0);
    const auto putWord = [&body](size_t at, uint32_t word) {
        for (int b = 0; b < 4; ++b) body[at + b] = static_cast<uint8_t>(word >> (8 * b));
    };
    // Byte 28 is word 7, which takes kFlagIndexAt, and byte 48 is word 12, which takes the index
    // width.
    putWord(28, kFlagIndexAt);
    putWord(48, indexBits);
    // Each flag follows the header as a 32-bit word; their count already sits in word 18.
    for (uint32_t flag : flags) {
        body.resize(body.size() + 4);
        putWord(body.size() - 4, flag);
    }
    const size_t entriesAt = body.size();
    // Entries are packed low bit first with no padding between them: entry 2 holding index 2 sets
    // bit 2*5+3+1 = 14, bit 6 of the second byte.
    body.resize(entriesAt + (flagIndices.size() * entryBits + 7) / 8, 0);
    for (size_t i = 0; i < flagIndices.size(); ++i) {
        for (uint32_t bit = 0; bit < indexBits; ++bit) {
            const size_t at = i * entryBits + kFlagIndexAt + bit;
            // Widening to 64 bits keeps the shift defined when indexBits is 33 and bit reaches 32;
            // such bits read as 0.
            if ((uint64_t(flagIndices[i]) >> bit) & 1) body[entriesAt + at / 8] |= static_cast<uint8_t>(1 << (at % 8));
        }
    }
    // Rewritten last so the size covers the flags and packed entries appended after betBody.
    putWord(0, static_cast<uint32_t>(body.size()));
    return body;
}

uint32_t heldFilesOf(const std::string& path) {
    varnu::MpqArchiveLayout layout;
    std::string reason;
    // A failed check shows its reason; the layout it fills gives start, betAt and betStored.
    EXPECT_TRUE(checkMpqArchive(path, &reason, &layout)) << reason;
    return betHeldFiles(varnu::PositionedFile(path), layout.start, layout.betAt, layout.betStored);
}

}  // namespace

TEST(MpqBetCheck, CountsTheFilesItHolds) {
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        TempDir dir;
        const std::string path = MpqBuilder()
                                     .formatVersion(version)
                                     .add("a.txt", std::string("a"))
                                     .add("b.txt", std::string("b"))
                                     .addEmpty("c.txt")
                                     .write(dir / "archive.mpq");
        EXPECT_EQ(heldFilesOf(path), 5u);  // and the (listfile) and (attributes)
    }
}

TEST(MpqBetCheck, CountsOnlyEntriesWhoseFlagsMarkThemAsExisting) {
    struct Case {
        const char* name;
        std::vector<uint32_t> flags;
        std::vector<uint32_t> flagIndices;
        uint32_t indexBits;
        uint32_t held;
    };
    // Entries 0 and 2 point at flags with the exists bit in "two of four"; an index past the
    // flags, or a flag index wider than 32 bits, counts as not held, and with zero index bits
    // every entry reads the first flags.
    const Case cases[] = {
        {"two of four", {kExists, 0, kExists | 0x200}, {0, 1, 2, 1}, 2, 2},
        {"a flag index past the flags", {kExists}, {0, 1, 3}, 2, 1},
        {"all deleted: it holds nothing", {0, 0}, {0, 1, 1}, 1, 0},
        {"no bits for the flag index: all take the first flags", {kExists}, {0, 0, 0}, 0, 3},
        {"a flag index of more bits than a word holds", {kExists}, {0}, 33, 0},
    };
    for (const Case& c : cases) {
        // Each case runs stored plain and zlib-packed; the count must not change.
        for (const uint8_t packMethod : {uint8_t(0), kZlib}) {
            SCOPED_TRACE(std::string(c.name) + (packMethod ? ", packed" : ""));
            TempDir dir;
            const std::string path = MpqBuilder().formatVersion(4).add("a.txt", std::string("a")).write(dir / "v4.mpq");
            varnu::test::replaceBetTable(path, betBodyOfFlags(c.flags, c.flagIndices, c.indexBits), packMethod);
            EXPECT_EQ(heldFilesOf(path), c.held);
        }
    }
}

TEST(MpqBetCheck, CountsMustFitTheTablePackedOrNot) {
    // 4 entries of 32 bits, name hashes of 56 bits and 2 flags take 8 + 16 + 28 bytes.
    const std::vector<uint8_t> fitting = betBody(4, 32, 56, 2, 52);
    struct Case {
        const char* name;
        std::vector<uint8_t> body;
        uint8_t packMethod;
        std::string reason;  // empty: admitted
    };
    // Counts too large for the table are refused whether stored or packed, bzip2 packing is
    // refused outright, and 40 bytes cannot hold the 76-byte header.
    const Case cases[] = {
        {"counts that fit", fitting, 0, ""},
        {"counts that fit, packed with zlib", fitting, kZlib, ""},
        {"flags past the end", betBody(4, 32, 56, 0x09E00002, 52), 0, "the BET table's counts do not fit it"},
        {"entries past the end", betBody(0x10000, 32, 56, 2, 52), 0, "the BET table's counts do not fit it"},
        {"name hashes past the end, packed", betBody(4, 32, 0xA2820038, 2, 52), kZlib,
         "the BET table's counts do not fit it"},
        {"packed with bzip2", fitting, kBzip2, "the BET table is packed in a way that cannot be checked"},
        {"a header cut short", std::vector<uint8_t>(fitting.begin(), fitting.begin() + 40), 0,
         "the BET table is cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = MpqBuilder().formatVersion(4).add("a.txt", std::string("a")).write(dir / "v4.mpq");
        varnu::test::replaceBetTable(path, c.body, c.packMethod);
        std::string reason;
        // On success the reason must stay empty.
        EXPECT_EQ(checkMpqArchive(path, &reason), c.reason.empty());
        EXPECT_EQ(reason, c.reason);
    }
}

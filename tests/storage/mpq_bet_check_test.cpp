#include "storage/mpq_bet_check.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/mpq_archive_check.h"
#include "tests/support/mpq_builder.h"
#include "tests/support/mpq_edit.h"
#include "tests/support/temp_dir.h"

using varnu::checkMpqArchive;
using varnu::test::MpqBuilder;
using varnu::test::TempDir;

namespace {

constexpr uint8_t kZlib = 0x02;
constexpr uint8_t kBzip2 = 0x10;

// What follows a BET table's 12-byte start: its 19 header words (the counts that matter here
// given, the rest 0) and as many bytes as `payload` after them, all 0.
std::vector<uint8_t> betBody(uint32_t entries, uint32_t entryBits, uint32_t hashBits, uint32_t flags,
                             size_t payload) {
    std::vector<uint32_t> words(19, 0);
    words[1] = entries;
    words[3] = entryBits;
    words[14] = hashBits;
    words[18] = flags;
    std::vector<uint8_t> body;
    for (uint32_t word : words) {
        for (int b = 0; b < 4; ++b) body.push_back(static_cast<uint8_t>(word >> (8 * b)));
    }
    body.resize(body.size() + payload, 0);
    words[0] = static_cast<uint32_t>(body.size());
    for (int b = 0; b < 4; ++b) body[b] = static_cast<uint8_t>(words[0] >> (8 * b));
    return body;
}

}  // namespace

TEST(MpqBetCheck, CountsMustFitTheTablePackedOrNot) {
    // 4 entries of 32 bits, name hashes of 56 bits and 2 flags take 8 + 16 + 28 bytes.
    const std::vector<uint8_t> fitting = betBody(4, 32, 56, 2, 52);
    struct Case {
        const char* name;
        std::vector<uint8_t> body;
        uint8_t packMethod;
        std::string reason;  // empty: admitted
    };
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
        EXPECT_EQ(checkMpqArchive(path, &reason), c.reason.empty());
        EXPECT_EQ(reason, c.reason);
    }
}

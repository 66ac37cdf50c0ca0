/*
 * Checks the key helpers against fixed inputs and exact expected bytes or hash values: parseHexKey
 * reading hex text into a 16-byte key one digit pair at a time, CascKeyHash with cascIndexKey,
 * hashLittle2 seeded both ways, and cascPathHash folding letter case and path separators. A change
 * to byte order, seeds or case folding shows up here.
 */
#include "storage/casc_key.h"

#include <string>

#include <gtest/gtest.h>

#include "storage/casc_path_hash.h"

using namespace varnu;

TEST(ParseHexKey, ReadsThirtyTwoDigitsInEitherCase) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    // Only the first 32 characters are read: the 40-character case passes despite the non-hex
    // tail, while 31 characters fail.
    const Case cases[] = {
        {"lower case", "00112233445566778899aabbccddeeff", true},
        {"upper case", "00112233445566778899AABBCCDDEEFF", true},
        {"40 characters, the rest ignored", "00112233445566778899aabbccddeeffZZZZ1234", true},
        {"31 characters", "00112233445566778899aabbccddeef", false},
        {"a g among the first 32", "0011223344556677g899aabbccddeeff", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CascKey key{};
        EXPECT_EQ(parseHexKey(c.text, key.data()), c.ok);
        if (c.ok) {
            // Digit pair n becomes byte n, so characters 20 and 21, "aa" or "AA", land in key[10].
            EXPECT_EQ(key[0], 0x00);
            EXPECT_EQ(key[9], 0x99);
            EXPECT_EQ(key[10], 0xAA);
            EXPECT_EQ(key[15], 0xFF);
        }
    }
}

TEST(ParseHexKey, KeepsThePairsBeforeABadOne) {
    CascKey key{};
    key.fill(0x77);
    // Each byte is written as soon as its pair is read, so bytes before the bad pair are already
    // set and the rest keep the 0x77 fill.
    EXPECT_FALSE(parseHexKey("0102x304050607080910111213141516", key.data()));
    EXPECT_EQ(key[0], 0x01);
    EXPECT_EQ(key[1], 0x02);
    EXPECT_EQ(key[2], 0x77);  // the pair "x3" is where it stopped
}

TEST(CascKeyHash, UsesTheFirstEightBytesBigEndian) {
    CascKey full{};
    // Bytes run 1 to 16, so the hash is the first eight, 01 through 08, read most significant
    // first.
    for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(CascKeyHash()(full), size_t(0x0102030405060708ull));
    const CascIndexKey index = cascIndexKey(full);
    EXPECT_EQ(index[8], 9);
    // The index key keeps byte 8 and the hash reads only bytes 0 to 7, so a full key and its index
    // key hash alike.
    EXPECT_EQ(CascKeyHash()(index), CascKeyHash()(full));
}

TEST(HashLittle2, MatchesTheReferenceValues) {
    // The values printed by the self-test of Bob Jenkins' lookup3.c.
    struct Case {
        const char* text;
        uint32_t seedC, seedB, c, b;
    };
    const Case cases[] = {
        {"", 0, 0, 0xdeadbeef, 0xdeadbeef},
        {"", 0, 0xdeadbeef, 0xbd5b7dde, 0xdeadbeef},
        {"", 0xdeadbeef, 0xdeadbeef, 0x9c093ccd, 0xbd5b7dde},
        {"Four score and seven years ago", 0, 0, 0x17770551, 0xce7226e6},
        {"Four score and seven years ago", 0, 1, 0xe3607cae, 0xbd371de4},
        {"Four score and seven years ago", 1, 0, 0xcd628161, 0x6cbea4b3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " seeds " + std::to_string(c.seedC) + "," + std::to_string(c.seedB));
        uint32_t primary = c.seedC, secondary = c.seedB;
        const std::string text = c.text;
        // Both seeds are updated in place: primary ends as the case's c value and secondary as its
        // b value.
        hashLittle2(reinterpret_cast<const uint8_t*>(text.data()), text.size(), primary, secondary);
        EXPECT_EQ(primary, c.c);
        EXPECT_EQ(secondary, c.b);
    }
}

TEST(CascPathHash, IgnoresCaseAndSeparator) {
    EXPECT_EQ(cascPathHash(""), 0xDEADBEEFDEADBEEFull);
    EXPECT_EQ(cascPathHash("a/b"), 0x98E9B8AE6C3BA87Eull);
    EXPECT_EQ(cascPathHash("A\\B"), 0x98E9B8AE6C3BA87Eull);
    // Lengths around the 12-byte block: exactly one block, and one byte more.
    EXPECT_EQ(cascPathHash("creature/abc"), cascPathHash("CREATURE\\ABC"));
    EXPECT_NE(cascPathHash("creature/abc"), cascPathHash("creature/abcd"));
    // Only a to z change case; other bytes stay as they are.
    EXPECT_NE(cascPathHash("\xe9"), cascPathHash("\xc9"));
}

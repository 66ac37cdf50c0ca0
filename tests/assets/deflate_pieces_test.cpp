/*
 * Checks that deflateWhole turns a whole member into one raw deflate stream, even when the member
 * spans several pieces of kDeflatePieceBytes. The tests inflate the joined output and compare it
 * with the input, and they check the CRC it reports and the piece count. A member of one piece
 * must match plain deflate byte for byte. Later pieces, primed with the earlier window, must stay
 * close to one stream's size, and random data must stay within deflatedSizeBound. The inputs come
 * from fixed-seed generators, so every run sees the same bytes.
 */
#include "assets/deflate_pieces.h"

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/byte_writer.h"
#include "tests/support/zip_builder.h"

using namespace varnu::assets;

namespace {

/// Text that repeats at long distances, so pieces refer back across their boundaries.
std::vector<uint8_t> repetitiveBytes(size_t size) {
    std::vector<uint8_t> bytes(size);
    std::mt19937 random(7);
    std::vector<uint8_t> phrase(3000);
    for (uint8_t& b : phrase) b = static_cast<uint8_t>('a' + random() % 26);
    // The 3000-byte phrase repeats, so most bytes match a copy one phrase back, within a piece and
    // across each piece boundary. Indices 0, 7919, 15838 and so on take a random byte, which
    // breaks a few of those matches.
    for (size_t i = 0; i < size; ++i) bytes[i] = i % 7919 == 0 ? static_cast<uint8_t>(random()) : phrase[i % phrase.size()];
    return bytes;
}

std::vector<uint8_t> randomBytes(size_t size) {
    std::vector<uint8_t> bytes(size);
    std::mt19937 random(11);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

}  // namespace

TEST(DeflatePieces, JoinedPiecesAreOneStreamOfTheWholeMember) {
    const size_t piece = kDeflatePieceBytes;
    // The sizes cover the empty member, one byte, and each side of a piece boundary, plus two and
    // a half pieces.
    for (size_t size : {size_t(0), size_t(1), piece - 1, piece, piece + 1, 2 * piece + piece / 2}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> data = repetitiveBytes(size);
        std::vector<uint8_t> deflated;
        // The CRC starts at 1 rather than 0. CRC-32 of empty data is 0, so for size 0 the check
        // fails unless deflateWhole sets the value itself.
        uint32_t crc = 1;
        ASSERT_TRUE(deflateWhole(data, deflated, crc));
        EXPECT_EQ(crc, varnu::test::crc32ForTest(data));
        EXPECT_EQ(varnu::test::rawInflateForTest(deflated, size), data);
        // An empty member still counts as one piece. One byte past a piece gives 2, and two and a
        // half pieces round up to 3.
        EXPECT_EQ(deflatePieceCount(size), size == 0 ? 1u : (size + piece - 1) / piece);
    }
}

TEST(DeflatePieces, OnePieceIsPlainDeflateAndTheWindowKeepsTheRatio) {
    // A member of one piece is exactly what deflating it whole gives.
    const std::vector<uint8_t> small = varnu::test::patternBytes(5000, 3);
    std::vector<uint8_t> deflated;
    uint32_t crc = 0;
    ASSERT_TRUE(deflateWhole(small, deflated, crc));
    EXPECT_EQ(deflated, varnu::test::rawDeflateForTest(small));
    // `deflated` is reused, so the exact two-byte result also shows that the output is replaced
    // rather than appended.
    ASSERT_TRUE(deflateWhole({}, deflated, crc));
    EXPECT_EQ(deflated, (std::vector<uint8_t>{0x03, 0x00}));

    // Primed with the window, a piece after the first costs hardly more than one stream does.
    const std::vector<uint8_t> large = repetitiveBytes(3 * kDeflatePieceBytes);
    ASSERT_TRUE(deflateWhole(large, deflated, crc));
    const size_t single = varnu::test::rawDeflateForTest(large).size();
    // The limit allows 2% over a single stream. If one stream took 5000 bytes, the pieced output
    // must stay under 5100.
    EXPECT_LT(deflated.size(), single + single / 50);
}

TEST(DeflatePieces, TheBoundHoldsForDataThatDoesNotCompress) {
    // The last size spans two pieces, so the bound must cover the overhead of more than one piece.
    for (size_t size : {size_t(0), size_t(100), size_t(kDeflatePieceBytes + 12345)}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> deflated;
        uint32_t crc = 0;
        ASSERT_TRUE(deflateWhole(randomBytes(size), deflated, crc));
        EXPECT_LE(deflated.size(), deflatedSizeBound(size));
    }
}

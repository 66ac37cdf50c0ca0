#include "core/crc32.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/crc32_detail.h"

namespace {

using CrcFunction = uint32_t (*)(uint32_t, const uint8_t*, size_t);

uint32_t zlibCrc(uint32_t crc, const uint8_t* data, size_t size) {
    return static_cast<uint32_t>(crc32_z(crc, data, size));
}

std::vector<uint8_t> randomBytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// Both paths: the one this CPU picks, and zlib alone.
struct Path {
    const char* name;
    CrcFunction update;
};
const Path kPaths[] = {{"dispatched", varnu::crc32Update}, {"portable", varnu::detail::crc32UpdatePortable}};

// Short lengths cross every boundary of the folding (64 bytes, whole lanes, a 0..15-byte tail);
// the long ones run the four-lane loop many times.
std::vector<size_t> lengthsToCheck() {
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (size_t n : {1023u, 4095u, 4096u, 65536u + 7u, (1u << 20) + 3u}) lengths.push_back(n);
    return lengths;
}

}  // namespace

TEST(Crc32, MatchesTheCheckValue) {
    const std::string check = "123456789";
    const auto* bytes = reinterpret_cast<const uint8_t*>(check.data());
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.name);
        EXPECT_EQ(path.update(0, bytes, check.size()), 0xCBF43926u);
    }
    EXPECT_EQ(varnu::crc32Of(bytes, check.size()), 0xCBF43926u);
}

TEST(Crc32, NoBytesLeaveTheCrcAsItWas) {
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.name);
        EXPECT_EQ(path.update(0, nullptr, 0), 0u);
        EXPECT_EQ(path.update(0xDEADBEEF, nullptr, 0), 0xDEADBEEFu);
    }
    EXPECT_EQ(varnu::crc32Of(nullptr, 0), 0u);
}

TEST(Crc32, MatchesZlibForEveryLengthAndMisalignment) {
    const std::vector<uint8_t> bytes = randomBytes((1u << 20) + 3u + 16u, 1);
    for (const Path& path : kPaths) {
        for (size_t length : lengthsToCheck()) {
            // Every start offset only for the short lengths, where a slip in the tail would show.
            const size_t offsets = length <= 300 ? 16 : 3;
            for (size_t offset = 0; offset < offsets; ++offset) {
                SCOPED_TRACE(std::string(path.name) + " length " + std::to_string(length) + " offset " +
                             std::to_string(offset));
                const uint8_t* data = bytes.data() + offset;
                ASSERT_EQ(path.update(0, data, length), zlibCrc(0, data, length));
                // A running CRC that is not 0 must be carried into the folding too.
                ASSERT_EQ(path.update(0x12345678, data, length), zlibCrc(0x12345678, data, length));
            }
        }
    }
}

TEST(Crc32, AnySplitGivesTheWholeCrc) {
    const std::vector<uint8_t> bytes = randomBytes(200000, 2);
    const uint32_t whole = zlibCrc(0, bytes.data(), bytes.size());
    std::mt19937 random(3);
    for (const Path& path : kPaths) {
        for (int round = 0; round < 50; ++round) {
            SCOPED_TRACE(std::string(path.name) + " round " + std::to_string(round));
            // Pieces from empty to a few lanes, with now and then a long one.
            uint32_t crc = 0;
            size_t at = 0;
            while (at < bytes.size()) {
                const size_t limit = random() % 8 == 0 ? 20000 : 200;
                const size_t piece = std::min<size_t>(random() % (limit + 1), bytes.size() - at);
                crc = path.update(crc, bytes.data() + at, piece);
                at += piece;
            }
            ASSERT_EQ(crc, whole);
        }
    }
}

TEST(Crc32, CombinesTheCrcsOfTwoPieces) {
    const std::vector<uint8_t> bytes = randomBytes(100000, 4);
    const uint32_t whole = zlibCrc(0, bytes.data(), bytes.size());
    for (size_t split : {size_t(0), size_t(1), size_t(65536), bytes.size()}) {
        SCOPED_TRACE(split);
        const uint32_t first = varnu::crc32Of(bytes.data(), split);
        const uint32_t second = varnu::crc32Of(bytes.data() + split, bytes.size() - split);
        EXPECT_EQ(varnu::crc32Combine(first, second, bytes.size() - split), whole);
    }
}

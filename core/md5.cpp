/*
 * Computes an MD5 digest in one call. The input's whole 64-byte blocks are processed in place; the
 * remaining bytes are copied into a padded tail of one or two blocks. processBlock mixes each
 * block into four state words, using the shift table and a sine table built once on first use.
 */
#include "core/md5.h"

#include <cmath>

namespace varnu {

namespace {

constexpr uint32_t kShifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// Every entry of kShifts lies between 4 and 23, so neither shift reaches 32.
uint32_t rotateLeft(uint32_t value, uint32_t count) { return (value << count) | (value >> (32 - count)); }

// The 64 constants: the integer part of 2^32 * |sin(i + 1)|.
std::array<uint32_t, 64> sineTable() {
    std::array<uint32_t, 64> table{};
    for (size_t i = 0; i < table.size(); ++i) {
        table[i] = static_cast<uint32_t>(std::floor(std::fabs(std::sin(static_cast<double>(i + 1))) * 4294967296.0));
    }
    return table;
}

void processBlock(const uint8_t* block, uint32_t state[4], const std::array<uint32_t, 64>& sines) {
    uint32_t words[16];
    for (int i = 0; i < 16; ++i) {
        // Words are read little-endian, byte by byte, so the result does not depend on the host's
        // byte order.
        words[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
                   uint32_t(block[4 * i + 3]) << 24;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // There are four rounds of 16 steps, each with its own mixing function f and its own order g
    // for picking message words.
    for (uint32_t i = 0; i < 64; ++i) {
        uint32_t f = 0, g = 0;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const uint32_t next = d;
        d = c;
        c = b;
        b = b + rotateLeft(a + f + sines[i] + words[g], kShifts[i]);
        a = next;
    }
    // The block's result is added to the state, not stored, so every block builds on all the
    // blocks before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

Md5Digest md5Of(const uint8_t* data, size_t size) {
    static const std::array<uint32_t, 64> sines = sineTable();
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    // For size 100, whole is 64. The 36 bytes left grow to 37 with 0x80, to 56 with zeros, and to
    // 64 with the length: one block.
    const size_t whole = size - size % 64;
    for (size_t at = 0; at < whole; at += 64) processBlock(data + at, state, sines);
    // The last bytes, a 1 bit, zeros, and the length in bits: one or two blocks.
    std::vector<uint8_t> tail(data + whole, data + size);
    tail.push_back(0x80);
    while (tail.size() % 64 != 56) tail.push_back(0);
    const uint64_t bits = uint64_t(size) * 8;
    for (int i = 0; i < 8; ++i) tail.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    for (size_t at = 0; at < tail.size(); at += 64) processBlock(tail.data() + at, state, sines);
    Md5Digest digest{};
    // Each state word gives four bytes, lowest first.
    for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(state[i / 4] >> (8 * (i % 4)));
    return digest;
}

}  // namespace varnu

/*
 * Computes the root table's 64-bit path hash. cascPathHash normalises the path, feeds its bytes to
 * hashLittle2, and packs the two 32-bit results, primary in the high half and secondary in the low
 * half. hashLittle2 folds full 12-byte blocks into three words with mix and closes with finalMix
 * over a zero-padded tail.
 */
#include "storage/casc_path_hash.h"

#include "core/byte_reader.h"

namespace varnu {

namespace {

constexpr uint32_t kLookup3Start = 0xdeadbeef;
constexpr size_t kLookup3Block = 12;

inline uint32_t rotate(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

inline void mix(uint32_t& a, uint32_t& b, uint32_t& c) {
    a -= c; a ^= rotate(c, 4);  c += b;
    b -= a; b ^= rotate(a, 6);  a += c;
    c -= b; c ^= rotate(b, 8);  b += a;
    a -= c; a ^= rotate(c, 16); c += b;
    b -= a; b ^= rotate(a, 19); a += c;
    c -= b; c ^= rotate(b, 4);  b += a;
}

inline void finalMix(uint32_t& a, uint32_t& b, uint32_t& c) {
    c ^= b; c -= rotate(b, 14);
    a ^= c; a -= rotate(c, 11);
    b ^= a; b -= rotate(a, 25);
    c ^= b; c -= rotate(b, 16);
    a ^= c; a -= rotate(c, 4);
    b ^= a; b -= rotate(a, 14);
    c ^= b; c -= rotate(b, 24);
}

}  // namespace

void hashLittle2(const uint8_t* data, size_t length, uint32_t& primary, uint32_t& secondary) {
    uint32_t a = kLookup3Start + static_cast<uint32_t>(length) + primary;
    uint32_t b = a;
    uint32_t c = a + secondary;

    // The test is strictly greater, so the last block, even a full one, is left for the tail step:
    // a 24-byte key takes one mix, then a 12-byte tail and finalMix.
    while (length > kLookup3Block) {
        a += loadU32LE(data);
        b += loadU32LE(data + 4);
        c += loadU32LE(data + 8);
        mix(a, b, c);
        data += kLookup3Block;
        length -= kLookup3Block;
    }
    // The original never finalises an empty key: it returns the starting state.
    if (length > 0) {
        // Zero-padding fills the missing bytes, so a 5-byte tail is read as those five bytes
        // followed by seven zeros.
        uint8_t tail[kLookup3Block] = {};
        for (size_t i = 0; i < length; ++i) tail[i] = data[i];
        a += loadU32LE(tail);
        b += loadU32LE(tail + 4);
        c += loadU32LE(tail + 8);
        finalMix(a, b, c);
    }
    primary = c;
    secondary = b;
}

uint64_t cascPathHash(const std::string& path) {
    std::string normal(path);
    for (char& ch : normal) {
        // For "world/Maps/x.adt" the bytes hashed are "WORLD\MAPS\X.ADT".
        if (ch == '/') ch = '\\';
        else if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    uint32_t primary = 0, secondary = 0;
    hashLittle2(reinterpret_cast<const uint8_t*>(normal.data()), normal.size(), primary, secondary);
    return (uint64_t(primary) << 32) | secondary;
}

}  // namespace varnu

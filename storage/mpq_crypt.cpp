/*
 * Implements the MPQ hash and cipher over one shared table of five 256-word rows. Rows 0 to 3
 * serve the four hash kinds and row 4 the cipher. The table is built on first use, and every hash
 * and every decrypt reads it through mpqCryptTable.
 */
#include "storage/mpq_crypt.h"

#include "core/byte_reader.h"

namespace varnu {

const std::array<uint32_t, 0x500>& mpqCryptTable() {
    // A function-local static, so it is filled once, and thread-safely under C++11. Each word
    // takes two generator steps, high half first. The seed runs on across all 1280 words: `first`
    // picks the column and `i` the row.
    static const std::array<uint32_t, 0x500> table = [] {
        std::array<uint32_t, 0x500> words{};
        uint32_t seed = 0x00100001;
        for (uint32_t first = 0; first < 0x100; ++first) {
            for (uint32_t i = 0, index = first; i < 5; ++i, index += 0x100) {
                seed = (seed * 125 + 3) % 0x2AAAAB;
                const uint32_t high = (seed & 0xFFFF) << 16;
                seed = (seed * 125 + 3) % 0x2AAAAB;
                words[index] = high | (seed & 0xFFFF);
            }
        }
        return words;
    }();
    return table;
}

namespace {

constexpr uint32_t kSeed1 = 0x7FED7FED;
constexpr uint32_t kSeed2 = 0xEEEEEEEE;

// One step of the hash of kind `row` over the folded character `ch`.
inline void hashStep(const std::array<uint32_t, 0x500>& table, uint32_t row, uint32_t ch, uint32_t& seed1,
                     uint32_t& seed2) {
    seed1 = table[row + ch] ^ (seed1 + seed2);
    seed2 = ch + seed1 + seed2 + (seed2 << 5) + 3;
}

inline uint32_t foldedChar(char c) {
    // The cast through unsigned char makes bytes above 0x7F give 128 to 255, never a negative
    // index. Only a to z are folded.
    const uint32_t ch = static_cast<unsigned char>(c);
    return ch >= 'a' && ch <= 'z' ? ch - ('a' - 'A') : ch;
}

constexpr uint32_t rowOf(MpqHashKind kind) { return static_cast<uint32_t>(kind) << 8; }

}  // namespace

uint32_t mpqHashString(const std::string& text, MpqHashKind kind) {
    const std::array<uint32_t, 0x500>& table = mpqCryptTable();
    uint32_t seed1 = kSeed1;
    uint32_t seed2 = kSeed2;
    for (char c : text) hashStep(table, rowOf(kind), foldedChar(c), seed1, seed2);
    return seed1;
}

MpqNameHashes mpqNameHashes(const std::string& name) {
    // The three run side by side: each step waits on the one before it, of its own kind only.
    const std::array<uint32_t, 0x500>& table = mpqCryptTable();
    uint32_t index1 = kSeed1, index2 = kSeed2, a1 = kSeed1, a2 = kSeed2, b1 = kSeed1, b2 = kSeed2;
    for (char c : name) {
        const uint32_t ch = foldedChar(c);
        hashStep(table, rowOf(MpqHashKind::TableIndex), ch, index1, index2);
        hashStep(table, rowOf(MpqHashKind::NameCheck1), ch, a1, a2);
        hashStep(table, rowOf(MpqHashKind::NameCheck2), ch, b1, b2);
    }
    return {index1, a1, b1};
}

void mpqDecrypt(uint8_t* bytes, size_t count, uint32_t key) {
    const std::array<uint32_t, 0x500>& table = mpqCryptTable();
    uint32_t seed = 0xEEEEEEEE;
    for (size_t i = 0; i < count; ++i, bytes += 4) {
        // Each word's key and seed depend on the word before, so words must be decrypted in order
        // from the first. The seed advances from the plaintext, and each result is written back
        // little-endian over its own four bytes, so `bytes` must hold 4 × count bytes.
        seed += table[0x400 + (key & 0xFF)];
        const uint32_t plain = loadU32LE(bytes) ^ (key + seed);
        key = ((~key << 21) + 0x11111111) | (key >> 11);
        seed = plain + seed + (seed << 5) + 3;
        for (int shift = 0; shift < 32; shift += 8) bytes[shift / 8] = static_cast<uint8_t>(plain >> shift);
    }
}

}  // namespace varnu

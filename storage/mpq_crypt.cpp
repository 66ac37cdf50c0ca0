#include "storage/mpq_crypt.h"

#include "core/byte_reader.h"

namespace varnu {

const std::array<uint32_t, 0x500>& mpqCryptTable() {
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

uint32_t mpqHashString(const std::string& text, MpqHashKind kind) {
    const std::array<uint32_t, 0x500>& table = mpqCryptTable();
    const uint32_t row = static_cast<uint32_t>(kind) << 8;
    uint32_t seed1 = 0x7FED7FED;
    uint32_t seed2 = 0xEEEEEEEE;
    for (char c : text) {
        uint32_t ch = static_cast<unsigned char>(c);
        if (ch >= 'a' && ch <= 'z') ch -= 'a' - 'A';
        seed1 = table[row + ch] ^ (seed1 + seed2);
        seed2 = ch + seed1 + seed2 + (seed2 << 5) + 3;
    }
    return seed1;
}

void mpqDecrypt(uint8_t* bytes, size_t count, uint32_t key) {
    const std::array<uint32_t, 0x500>& table = mpqCryptTable();
    uint32_t seed = 0xEEEEEEEE;
    for (size_t i = 0; i < count; ++i, bytes += 4) {
        seed += table[0x400 + (key & 0xFF)];
        const uint32_t plain = loadU32LE(bytes) ^ (key + seed);
        key = ((~key << 21) + 0x11111111) | (key >> 11);
        seed = plain + seed + (seed << 5) + 3;
        for (int shift = 0; shift < 32; shift += 8) bytes[shift / 8] = static_cast<uint8_t>(plain >> shift);
    }
}

}  // namespace varnu

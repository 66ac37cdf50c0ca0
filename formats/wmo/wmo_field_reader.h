#pragma once

// Shared by the WMO root and group readers: the reading convention of both files, in which a
// value whose bytes would pass the end of the buffer reads as 0 and every later field of the same
// record then reads as 0 too.

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/byte_reader.h"

namespace varnu::wmo {

/// Reads the fields of one record in order from `offset` of `bytes`. Past the end a field reads
/// as 0 and the reader stays failed, so a record cut short never mixes real and shifted bytes.
class FieldReader {
public:
    FieldReader(const ByteReader& bytes, uint64_t offset) : reader_(bytes) { failed_ = !reader_.seek(offset); }

    uint8_t u8() { return next<uint8_t>(&ByteReader::readU8); }
    uint16_t u16() { return next<uint16_t>(&ByteReader::readU16); }
    int16_t i16() { return next<int16_t>(&ByteReader::readI16); }
    uint32_t u32() { return next<uint32_t>(&ByteReader::readU32); }
    int32_t i32() { return next<int32_t>(&ByteReader::readI32); }
    float f32() { return next<float>(&ByteReader::readF32); }

    template <size_t N>
    std::array<float, N> floats() {
        std::array<float, N> out{};
        for (float& value : out) value = f32();
        return out;
    }
    /// Steps over bytes that are not kept; failing here fails the later fields as well.
    void skip(uint64_t n) {
        if (!failed_ && !reader_.skip(n)) failed_ = true;
    }

private:
    template <typename T>
    T next(bool (ByteReader::*read)(T&)) {
        T value{};
        if (!failed_ && !(reader_.*read)(value)) failed_ = true;
        return failed_ ? T{} : value;
    }

    ByteReader reader_;
    bool failed_ = false;
};

/// The four colour bytes B, G, R, A of a 32-bit word, as red, green, blue, alpha in 0..1.
inline std::array<float, 4> colorFromBGRA(uint32_t word) {
    const auto channel = [word](int shift) { return float((word >> shift) & 0xFF) / 255.0f; };
    return {channel(16), channel(8), channel(0), channel(24)};
}

}  // namespace varnu::wmo

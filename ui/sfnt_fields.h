#pragma once

// Fields of a TrueType or OpenType ("sfnt") file, read at absolute offsets through the bounded
// cursor: every integer is big-endian, and a field that does not lie wholly inside the data is
// not read (the functions return false and leave `out` as it was).

#include <cstdint>
#include <cstring>

#include "core/byte_reader.h"

namespace varnu::ui::sfnt {

inline bool u16At(const ByteReader& data, uint64_t offset, uint16_t& out) {
    ByteReader field;
    return data.slice(offset, 2, field) && field.readU16BE(out);
}

inline bool i16At(const ByteReader& data, uint64_t offset, int16_t& out) {
    uint16_t raw = 0;
    if (!u16At(data, offset, raw)) return false;
    out = static_cast<int16_t>(raw);
    return true;
}

inline bool u32At(const ByteReader& data, uint64_t offset, uint32_t& out) {
    ByteReader field;
    return data.slice(offset, 4, field) && field.readU32BE(out);
}

/// True when the four bytes at `offset` are `tag`.
inline bool tagAt(const ByteReader& data, uint64_t offset, const char* tag) {
    ByteReader field;
    return data.slice(offset, 4, field) && std::memcmp(field.data(), tag, 4) == 0;
}

}  // namespace varnu::ui::sfnt

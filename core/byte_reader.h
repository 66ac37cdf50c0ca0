#pragma once

// A bounded cursor over a read-only byte buffer: the one way the readers of outside files take
// numbers out of them. Every read checks what remains first and fails without moving when it
// would pass the end; integers are assembled byte by byte, so neither alignment nor the host's
// byte order matters. A sub-reader confines a chunk handler to its chunk.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace varnu {

/// True when `count` items of `itemSize` bytes starting at `offset` lie inside `total` bytes.
/// Computed without wrap-around, whatever the file claims.
inline bool rangeFits(uint64_t offset, uint64_t count, uint64_t itemSize, uint64_t total) {
    if (offset > total) return false;
    if (itemSize != 0 && count > (total - offset) / itemSize) return false;
    return true;
}

inline uint16_t loadU16LE(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t loadU32LE(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t loadU64LE(const uint8_t* p) { return uint64_t(loadU32LE(p)) | (uint64_t(loadU32LE(p + 4)) << 32); }
inline uint16_t loadU16BE(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t loadU32BE(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t loadU64BE(const uint8_t* p) { return (uint64_t(loadU32BE(p)) << 32) | uint64_t(loadU32BE(p + 4)); }
inline float loadF32LE(const uint8_t* p) {
    const uint32_t bits = loadU32LE(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

class ByteReader {
public:
    ByteReader() = default;
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}
    explicit ByteReader(const std::vector<uint8_t>& bytes) : ByteReader(bytes.data(), bytes.size()) {}

    const uint8_t* data() const { return data_; }
    const uint8_t* current() const { return data_ + pos_; }
    size_t size() const { return size_; }
    size_t position() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }
    bool atEnd() const { return pos_ == size_; }

    /// Moves to an absolute offset; fails (and stays) past the end.
    bool seek(uint64_t offset) {
        if (offset > size_) return false;
        pos_ = static_cast<size_t>(offset);
        return true;
    }
    bool skip(uint64_t n) {
        if (n > remaining()) return false;
        pos_ += static_cast<size_t>(n);
        return true;
    }

    bool readBytes(void* out, size_t n) {
        if (n > remaining()) return false;
        if (n) std::memcpy(out, data_ + pos_, n);
        pos_ += n;
        return true;
    }
    bool readU8(uint8_t& out) { return readWith(out, 1, [](const uint8_t* p) { return p[0]; }); }
    bool readI8(int8_t& out) { return readWith(out, 1, [](const uint8_t* p) { return static_cast<int8_t>(p[0]); }); }
    bool readU16(uint16_t& out) { return readWith(out, 2, loadU16LE); }
    bool readI16(int16_t& out) { return readWith(out, 2, [](const uint8_t* p) { return static_cast<int16_t>(loadU16LE(p)); }); }
    bool readU32(uint32_t& out) { return readWith(out, 4, loadU32LE); }
    bool readI32(int32_t& out) { return readWith(out, 4, [](const uint8_t* p) { return static_cast<int32_t>(loadU32LE(p)); }); }
    bool readU64(uint64_t& out) { return readWith(out, 8, loadU64LE); }
    bool readF32(float& out) { return readWith(out, 4, loadF32LE); }
    bool readU16BE(uint16_t& out) { return readWith(out, 2, loadU16BE); }
    bool readU32BE(uint32_t& out) { return readWith(out, 4, loadU32BE); }
    bool readU64BE(uint64_t& out) { return readWith(out, 8, loadU64BE); }

    /// A reader over `length` bytes at absolute `offset`; false when they do not lie inside.
    bool slice(uint64_t offset, uint64_t length, ByteReader& out) const {
        if (!rangeFits(offset, length, 1, size_)) return false;
        out = ByteReader(data_ + offset, static_cast<size_t>(length));
        return true;
    }
    /// A reader over the next `length` bytes, which this reader then steps past.
    bool take(uint64_t length, ByteReader& out) {
        if (length > remaining()) return false;
        out = ByteReader(data_ + pos_, static_cast<size_t>(length));
        pos_ += static_cast<size_t>(length);
        return true;
    }

private:
    template <typename T, typename Load>
    bool readWith(T& out, size_t width, Load load) {
        if (width > remaining()) return false;
        out = static_cast<T>(load(data_ + pos_));
        pos_ += width;
        return true;
    }

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
};

}  // namespace varnu

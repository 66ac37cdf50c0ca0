#pragma once

// Builds a little-endian binary file in memory, field by field, so a writer can hand the whole
// file to an AtomicFile at once: no half-written file is ever visible under its final name.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace varnu {

class ByteBuilder {
public:
    ByteBuilder& u8(uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    ByteBuilder& u16(uint16_t v) { return little(v, 2); }
    ByteBuilder& i16(int16_t v) { return little(static_cast<uint16_t>(v), 2); }
    ByteBuilder& u32(uint32_t v) { return little(v, 4); }
    ByteBuilder& i32(int32_t v) { return little(static_cast<uint32_t>(v), 4); }
    ByteBuilder& u64(uint64_t v) { return little(v, 8); }
    ByteBuilder& f32(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return u32(bits);
    }
    ByteBuilder& bytes(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + n);
        return *this;
    }
    /// The text's bytes, without a terminator.
    ByteBuilder& text(const std::string& s) { return bytes(s.data(), s.size()); }

    /// Makes room for `total` bytes at once, for a writer that knows its file's size.
    ByteBuilder& reserve(size_t total) {
        bytes_.reserve(total);
        return *this;
    }

    size_t size() const { return bytes_.size(); }
    const std::vector<uint8_t>& data() const { return bytes_; }
    std::vector<uint8_t> take() { return std::move(bytes_); }
    /// Empties it, keeping its room, for a writer that hands its file on a piece at a time.
    void clear() { bytes_.clear(); }

private:
    // A value is laid out whole and appended in one piece: writers of large files (a terrain
    // tile's collision mesh) append hundreds of thousands of values.
    ByteBuilder& little(uint64_t v, int width) {
        uint8_t laid[8];
        for (int i = 0; i < width; ++i) laid[i] = static_cast<uint8_t>(v >> (8 * i));
        return bytes(laid, static_cast<size_t>(width));
    }

    std::vector<uint8_t> bytes_;
};

}  // namespace varnu

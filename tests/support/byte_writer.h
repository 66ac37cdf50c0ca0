#pragma once

// Builds binary fixtures: little- and big-endian numbers, patchable offsets, and the chunks of
// the game's chunked formats (a four-letter tag, then a 32-bit size).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varnu::test {

/// How a chunk's four-letter tag lies in the file. WMO and ADT files store it reversed ("MVER"
/// as "REVM"); M2 containers store theirs as read ("MD21", "SFID", "AFID").
enum class TagOrder { Reversed, AsRead };

class ByteWriter {
public:
    ByteWriter& u8(uint8_t v);
    ByteWriter& i8(int8_t v) { return u8(static_cast<uint8_t>(v)); }
    ByteWriter& u16(uint16_t v);
    ByteWriter& i16(int16_t v) { return u16(static_cast<uint16_t>(v)); }
    ByteWriter& u32(uint32_t v);
    ByteWriter& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    ByteWriter& u64(uint64_t v);
    ByteWriter& f32(float v);
    ByteWriter& u16be(uint16_t v);
    ByteWriter& u32be(uint32_t v);
    ByteWriter& u64be(uint64_t v);
    ByteWriter& bytes(const void* data, size_t n);
    ByteWriter& bytes(const std::vector<uint8_t>& data) { return bytes(data.data(), data.size()); }
    /// The text's bytes, followed by a zero byte when `terminate` is set.
    ByteWriter& str(const std::string& text, bool terminate = false);
    ByteWriter& zeros(size_t n);
    /// Pads with zero bytes up to a multiple of `alignment`.
    ByteWriter& align(size_t alignment);

    /// Writes a 32-bit zero and returns its position, for patchU32 once the value is known.
    size_t placeholderU32();
    void patchU8(size_t pos, uint8_t v);
    void patchU16(size_t pos, uint16_t v);
    void patchU32(size_t pos, uint32_t v);
    void patchU32be(size_t pos, uint32_t v);
    void patchF32(size_t pos, float v);

    /// A whole chunk: `tag` in the given order, the payload size, the payload.
    ByteWriter& chunk(TagOrder order, const std::string& tag, const std::vector<uint8_t>& payload);
    /// Opens a chunk whose size is patched by endChunk; returns the size field's position.
    size_t beginChunk(TagOrder order, const std::string& tag);
    void endChunk(size_t sizePos);

    size_t size() const { return buf_.size(); }
    const std::vector<uint8_t>& data() const { return buf_; }
    std::vector<uint8_t>& data() { return buf_; }
    std::vector<uint8_t> take() { return std::move(buf_); }

private:
    std::vector<uint8_t> buf_;
};

/// `size` bytes that look random but are the same for the same seed: file contents that neither
/// compress away nor match each other by accident.
std::vector<uint8_t> patternBytes(size_t size, uint8_t seed);

/// `size` bytes of one patternBytes block of `period` bytes over and over: contents that deflate
/// almost wholly as matches a short way back.
std::vector<uint8_t> repeatedPatternBytes(size_t size, size_t period, uint8_t seed);

/// The four bytes a chunk tag is stored as: "MVER" becomes "REVM".
std::string reversedTag(const std::string& tag);

}  // namespace varnu::test

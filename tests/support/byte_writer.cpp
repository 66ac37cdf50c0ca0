/*
 * Appends fixed-width numbers, raw bytes, text and chunk headers to one growing buffer, and can
 * overwrite bytes already written. Little-endian values break down into u8 calls with the low byte
 * first, and big-endian ones with the high byte first. placeholderU32 and the patch calls let a
 * size be filled in after the bytes it measures, which is how beginChunk and endChunk work.
 */
#include "tests/support/byte_writer.h"

#include <cstring>
#include <stdexcept>

namespace varnu::test {

ByteWriter& ByteWriter::u8(uint8_t v) {
    buf_.push_back(v);
    return *this;
}
ByteWriter& ByteWriter::u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
ByteWriter& ByteWriter::u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
// The low word goes first, so 0x0000000100000002 becomes 02 00 00 00 01 00 00 00.
ByteWriter& ByteWriter::u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
ByteWriter& ByteWriter::f32(float v) {
    uint32_t bits;
    // Copies the float's bit pattern unchanged, so negative zero and NaN payloads survive.
    std::memcpy(&bits, &v, sizeof bits);
    return u32(bits);
}
ByteWriter& ByteWriter::u16be(uint16_t v) { return u8(v >> 8).u8(v & 0xFF); }
ByteWriter& ByteWriter::u32be(uint32_t v) { return u16be(v >> 16).u16be(v & 0xFFFF); }
ByteWriter& ByteWriter::u64be(uint64_t v) { return u32be(static_cast<uint32_t>(v >> 32)).u32be(static_cast<uint32_t>(v)); }

ByteWriter& ByteWriter::bytes(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    buf_.insert(buf_.end(), p, p + n);
    return *this;
}
ByteWriter& ByteWriter::str(const std::string& text, bool terminate) {
    bytes(text.data(), text.size());
    if (terminate) u8(0);
    return *this;
}
ByteWriter& ByteWriter::zeros(size_t n) {
    buf_.insert(buf_.end(), n, 0);
    return *this;
}
ByteWriter& ByteWriter::align(size_t alignment) {
    while (alignment && buf_.size() % alignment) u8(0);
    return *this;
}

size_t ByteWriter::placeholderU32() {
    const size_t pos = buf_.size();
    u32(0);
    return pos;
}

// at() throws std::out_of_range for a position not yet written, so patching never grows the
// buffer.
void ByteWriter::patchU8(size_t pos, uint8_t v) { buf_.at(pos) = v; }
void ByteWriter::patchU16(size_t pos, uint16_t v) {
    patchU8(pos, v & 0xFF);
    patchU8(pos + 1, v >> 8);
}
void ByteWriter::patchU32(size_t pos, uint32_t v) {
    patchU16(pos, v & 0xFFFF);
    patchU16(pos + 2, v >> 16);
}
void ByteWriter::patchU32be(size_t pos, uint32_t v) {
    for (int i = 0; i < 4; ++i) patchU8(pos + i, static_cast<uint8_t>(v >> (24 - 8 * i)));
}
void ByteWriter::patchF32(size_t pos, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    patchU32(pos, bits);
}

std::vector<uint8_t> patternBytes(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    // The seed is first spread over the state. Each step of a linear congruential generator then
    // yields one byte, taken from bits 16 to 23 of the state.
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

std::vector<uint8_t> repeatedPatternBytes(size_t size, size_t period, uint8_t seed) {
    const std::vector<uint8_t> block = patternBytes(period, seed);
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = block[i % period];
    return bytes;
}

std::string reversedTag(const std::string& tag) {
    if (tag.size() != 4) throw std::invalid_argument("chunk tags have four letters: " + tag);
    return std::string(tag.rbegin(), tag.rend());
}

namespace {

// AsRead tags are length-checked here; reversed ones are checked by reversedTag.
std::string storedTag(TagOrder order, const std::string& tag) {
    if (order == TagOrder::Reversed) return reversedTag(tag);
    if (tag.size() != 4) throw std::invalid_argument("chunk tags have four letters: " + tag);
    return tag;
}

}  // namespace

ByteWriter& ByteWriter::chunk(TagOrder order, const std::string& tag, const std::vector<uint8_t>& payload) {
    str(storedTag(order, tag));
    u32(static_cast<uint32_t>(payload.size()));
    return bytes(payload);
}

size_t ByteWriter::beginChunk(TagOrder order, const std::string& tag) {
    str(storedTag(order, tag));
    return placeholderU32();
}

void ByteWriter::endChunk(size_t sizePos) {
    // The size counts only what follows the four-byte size field. A chunk begun at offset 0 has
    // its size at 4, and ten payload bytes bring the buffer to 18, so the size is 18 - 4 - 4 = 10.
    patchU32(sizePos, static_cast<uint32_t>(buf_.size() - sizePos - 4));
}

}  // namespace varnu::test

#include "tests/support/ttf_builder.h"

#include "tests/support/byte_writer.h"

namespace varnu::test {

namespace {

constexpr uint32_t kHeadSize = 54;
constexpr uint32_t kHheaSize = 36;

}  // namespace

std::vector<uint8_t> TtfBuilder::fontAt(uint32_t base) const {
    const uint16_t tables = static_cast<uint16_t>((head_ ? 1 : 0) + (hhea_ ? 1 : 0));
    ByteWriter w;
    w.u32be(0x00010000).u16be(tables).u16be(0).u16be(0).u16be(0);
    uint32_t next = base + 12 + 16u * tables;
    if (head_) {
        w.str("head").u32be(0).u32be(next).u32be(kHeadSize);
        next += kHeadSize;
    }
    if (hhea_) w.str("hhea").u32be(0).u32be(next).u32be(kHheaSize);
    if (head_) {
        w.u32be(0x00010000).u32be(0).u32be(0).u32be(0x5F0F3CF5).u16be(0);  // version .. flags
        w.u16be(unitsPerEm_).zeros(kHeadSize - 20);
    }
    if (hhea_) {
        w.u32be(0x00010000).u16be(static_cast<uint16_t>(ascender_)).u16be(static_cast<uint16_t>(descender_));
        w.zeros(kHheaSize - 8);
    }
    return w.take();
}

std::vector<uint8_t> TtfBuilder::bytes() const { return fontAt(0); }

std::vector<uint8_t> TtfBuilder::collection() const {
    constexpr uint32_t kHeaderSize = 20;  // tag, version, count, two offsets
    const std::vector<uint8_t> first = fontAt(kHeaderSize);
    const uint32_t secondBase = kHeaderSize + static_cast<uint32_t>(first.size());
    const std::vector<uint8_t> second =
        TtfBuilder().unitsPerEm(1000).ascender(2000).descender(0).fontAt(secondBase);
    ByteWriter w;
    w.str("ttcf").u32be(0x00010000).u32be(2).u32be(kHeaderSize).u32be(secondBase);
    w.bytes(first).bytes(second);
    return w.take();
}

}  // namespace varnu::test

#include "tests/support/ttf_builder.h"

#include "tests/support/byte_writer.h"

namespace varnu::test {

namespace {

constexpr uint16_t kGlyphCount = 2;

/// A format 4 subtable with two segments: U+0020 to `blank`, and the closing U+FFFF.
std::vector<uint8_t> cmapTable(uint16_t blank) {
    ByteWriter w;
    w.u16be(0).u16be(1);                   // version, one encoding record
    w.u16be(3).u16be(1).u32be(12);         // Windows, Unicode BMP, subtable at 12
    w.u16be(4).u16be(32).u16be(0);         // format, length, language
    w.u16be(4).u16be(4).u16be(1).u16be(0); // segCountX2, searchRange, entrySelector, rangeShift
    w.u16be(0x20).u16be(0xFFFF);           // end codes
    w.u16be(0);                            // reserved
    w.u16be(0x20).u16be(0xFFFF);           // start codes
    w.u16be(static_cast<uint16_t>(blank - 0x20)).u16be(1);  // deltas
    w.u16be(0).u16be(0);                   // range offsets
    return w.take();
}

}  // namespace

std::vector<TtfBuilder::Table> TtfBuilder::tables() const {
    std::vector<Table> tables;
    if (head_) {
        ByteWriter w;
        w.u32be(0x00010000).u32be(0).u32be(0).u32be(0x5F0F3CF5).u16be(0);  // version .. flags
        w.u16be(unitsPerEm_).zeros(54 - 20);  // dates, box, style, sizes; short loca offsets
        tables.emplace_back("head", w.take());
    }
    if (hhea_) {
        ByteWriter w;
        w.u32be(0x00010000).u16be(static_cast<uint16_t>(ascender_)).u16be(static_cast<uint16_t>(descender_));
        w.zeros(34 - 8).u16be(glyphTables_ ? kGlyphCount : 0);  // numberOfHMetrics
        tables.emplace_back("hhea", w.take());
    }
    if (glyphTables_) {
        tables.emplace_back("cmap", cmapTable(blankGlyph_));
        tables.emplace_back("hmtx", ByteWriter().u16be(500).u16be(0).u16be(600).u16be(0).take());
        tables.emplace_back("maxp", ByteWriter().u32be(0x00005000).u16be(kGlyphCount).take());
        tables.emplace_back("loca", ByteWriter().u16be(0).u16be(0).u16be(0).take());
        tables.emplace_back("glyf", std::vector<uint8_t>());
    }
    return tables;
}

std::vector<uint8_t> TtfBuilder::fontAt(uint32_t base) const {
    const std::vector<Table> all = tables();
    const uint16_t count = static_cast<uint16_t>(all.size());
    ByteWriter w;
    w.u32be(0x00010000).u16be(count).u16be(0).u16be(0).u16be(0);
    uint32_t next = base + 12 + 16u * count;
    for (const Table& table : all) {
        w.str(table.first).u32be(0).u32be(next).u32be(static_cast<uint32_t>(table.second.size()));
        next += static_cast<uint32_t>((table.second.size() + 3) / 4 * 4);
    }
    for (const Table& table : all) w.bytes(table.second).align(4);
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

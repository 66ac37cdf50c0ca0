/*
 * Builds the bytes of small TrueType fonts from the builder's settings. tables() makes each table
 * in order: 'head' and 'hhea', then 'cmap', 'hmtx', 'maxp', 'loca' and 'glyf' when glyph tables
 * are on. fontAt() writes a table directory whose offsets count from a given base, then the
 * tables, each padded to four bytes. bytes() places a font at base 0. collection() places this
 * font after a 20-byte 'ttcf' header and a second, fixed font right after it. Table checksums are
 * always written as 0; the outline helpers make the 'glyf' data that glyph() takes.
 */
#include "tests/support/ttf_builder.h"

#include "tests/support/byte_writer.h"

namespace varnu::test {

namespace {

constexpr uint16_t kEmptyGlyphs = 2;  // the missing glyph and the blank, without outlines
constexpr uint16_t kFirstOutlineCodePoint = 0x41;

struct Segment {
    uint16_t start, end, firstGlyph;
};

/// A format 4 subtable of these segments (the closing U+FFFF one added).
std::vector<uint8_t> cmapTable(std::vector<Segment> segments) {
    // The closing segment gets delta 1 (see below), so 0xFFFF + 1 wraps to glyph 0.
    segments.push_back({0xFFFF, 0xFFFF, 0});
    const uint16_t count = static_cast<uint16_t>(segments.size());
    // power ends as the largest power of two not above count, selector as its exponent: count 3
    // gives power 2 and selector 1, so the header reads 6, 4, 1, 2.
    uint16_t power = 1, selector = 0;
    while (power * 2 <= count) {
        power *= 2;
        ++selector;
    }
    ByteWriter w;
    w.u16be(0).u16be(1);            // version, one encoding record
    w.u16be(3).u16be(1).u32be(12);  // Windows, Unicode BMP, subtable at 12
    // 16 is the 14 header bytes plus the 2 reserved bytes; the four arrays take 2 bytes per
    // segment each, so 8 * count.
    w.u16be(4).u16be(static_cast<uint16_t>(16 + 8 * count)).u16be(0);  // format, length, language
    w.u16be(2 * count).u16be(2 * power).u16be(selector).u16be(2 * count - 2 * power);
    for (const Segment& s : segments) w.u16be(s.end);
    w.u16be(0);  // reserved
    for (const Segment& s : segments) w.u16be(s.start);
    // Deltas are taken modulo 65536: the blank at 0x20 going to glyph 1 stores 0xFFE1, and 0x20 +
    // 0xFFE1 wraps to 1.
    for (const Segment& s : segments) w.u16be(s.start == 0xFFFF ? 1 : static_cast<uint16_t>(s.firstGlyph - s.start));
    // With every range offset 0, a glyph comes from its segment's delta alone.
    for (size_t i = 0; i < segments.size(); ++i) w.u16be(0);  // range offsets
    return w.take();
}

}  // namespace

std::vector<TtfBuilder::Table> TtfBuilder::tables() const {
    std::vector<Table> tables;
    // Glyphs 0 and 1 have no outline; each added outline takes the next index from 2.
    const uint16_t glyphCount = static_cast<uint16_t>(kEmptyGlyphs + outlines_.size());
    if (head_) {
        ByteWriter w;
        w.u32be(0x00010000).u32be(0).u32be(0).u32be(0x5F0F3CF5).u16be(0);  // version .. flags
        // unitsPerEm sits at offset 18; the zeros run up to offset 50, where indexToLocFormat is.
        w.u16be(unitsPerEm_).zeros(50 - 20);  // dates, box, style, sizes
        // This must agree with the offset width chosen for 'loca' below.
        w.u16be(outlines_.empty() ? 0 : 1).u16be(0);  // indexToLocFormat: 32-bit offsets with outlines
        tables.emplace_back("head", w.take());
    }
    if (hhea_) {
        ByteWriter w;
        // The casts keep the two's complement bits, so a descender of -300 is written as 0xFED4.
        w.u32be(0x00010000).u16be(static_cast<uint16_t>(ascender_)).u16be(static_cast<uint16_t>(descender_));
        // numberOfHMetrics is at offset 34; it is 0 when no 'hmtx' is written.
        w.zeros(34 - 8).u16be(glyphTables_ ? glyphCount : 0);  // numberOfHMetrics
        tables.emplace_back("hhea", w.take());
    }
    if (glyphTables_) {
        std::vector<Segment> segments = {{0x20, 0x20, blankGlyph_}};
        if (!outlines_.empty()) {
            // Outlines take consecutive code points: two outlines put "A" on glyph 2 and "B" on
            // glyph 3.
            segments.push_back({kFirstOutlineCodePoint, static_cast<uint16_t>(kFirstOutlineCodePoint + outlines_.size() - 1),
                                kEmptyGlyphs});
        }
        tables.emplace_back("cmap", cmapTable(segments));
        ByteWriter hmtx;
        // Every glyph advances 500 units with a left side bearing of 0.
        for (uint16_t i = 0; i < glyphCount; ++i) hmtx.u16be(500).u16be(0);
        tables.emplace_back("hmtx", hmtx.take());
        tables.emplace_back("maxp", ByteWriter().u32be(0x00005000).u16be(glyphCount).take());
        ByteWriter loca, glyf;
        const bool longOffsets = !outlines_.empty();
        // Three zero offsets: glyphs 0 and 1 start and end at 0, and glyph 2 starts at 0. The
        // result is glyphCount + 1 entries once each outline adds its end; outlines of 20 and 30
        // bytes give 0, 0, 0, 20, 50.
        for (uint16_t i = 0; i <= kEmptyGlyphs; ++i) longOffsets ? loca.u32be(0) : loca.u16be(0);
        for (const std::vector<uint8_t>& outline : outlines_) {
            glyf.bytes(outline);
            // Outlines are not padded, which 32-bit offsets allow, so each glyph spans exactly its
            // outline's bytes.
            loca.u32be(static_cast<uint32_t>(glyf.size()));  // where the glyph ends
        }
        tables.emplace_back("loca", loca.take());
        tables.emplace_back("glyf", glyf.take());
    }
    return tables;
}

std::vector<uint8_t> TtfBuilder::fontAt(uint32_t base) const {
    const std::vector<Table> all = tables();
    const uint16_t count = static_cast<uint16_t>(all.size());
    ByteWriter w;
    // The sfnt version and the table count; the three search fields are left 0.
    w.u32be(0x00010000).u16be(count).u16be(0).u16be(0).u16be(0);
    // Table data follows the 12-byte header and one 16-byte record per table: two tables at base 0
    // put the first at 44.
    uint32_t next = base + 12 + 16u * count;
    for (const Table& table : all) {
        // Each record holds the tag, a zero checksum, the offset and the unpadded length.
        w.str(table.first).u32be(0).u32be(next).u32be(static_cast<uint32_t>(table.second.size()));
        // Offsets advance by the length rounded up to four, so a 54-byte 'head' moves the next
        // table 56 bytes on. This matches the padding written below.
        next += static_cast<uint32_t>((table.second.size() + 3) / 4 * 4);
    }
    for (const Table& table : all) w.bytes(table.second).align(4);
    return w.take();
}

std::vector<uint8_t> TtfBuilder::bytes() const { return fontAt(0); }

std::vector<uint8_t> simpleGlyph(const std::vector<uint16_t>& contourEnds, const std::vector<uint8_t>& flags,
                                 const std::vector<uint8_t>& coordinates) {
    ByteWriter w;
    // The contour count, then a box from 0, 0 to 100, 100.
    w.u16be(static_cast<uint16_t>(contourEnds.size())).u16be(0).u16be(0).u16be(100).u16be(100);
    for (uint16_t end : contourEnds) w.u16be(end);
    w.u16be(0);  // no instructions
    return w.bytes(flags).bytes(coordinates).take();
}

std::vector<uint8_t> squareGlyph() {
    ByteWriter coordinates;
    // The x deltas and the y deltas below walk the points (0,0), (100,0), (100,100), (0,100).
    for (int16_t x : {0, 100, 0, -100}) coordinates.u16be(static_cast<uint16_t>(x));
    for (int16_t y : {0, 0, 100, 0}) coordinates.u16be(static_cast<uint16_t>(y));
    return simpleGlyph({3}, {0x01 | 0x08, 3}, coordinates.take());  // on the curve, three more times
}

std::vector<uint8_t> compositeGlyph(const std::vector<uint16_t>& components) {
    ByteWriter w;
    // A contour count of 0xFFFF, read as -1, marks a composite glyph.
    w.u16be(0xFFFF).u16be(0).u16be(0).u16be(100).u16be(100);
    for (size_t i = 0; i < components.size(); ++i) {
        // Flag 0x0020 follows every component but the last. 0x0002 makes the two arguments
        // single-byte x and y offsets, so component i moves by 10 * i on x.
        const uint16_t more = i + 1 < components.size() ? 0x0020 : 0;
        w.u16be(0x0002 | more).u16be(components[i]).u8(static_cast<uint8_t>(10 * i)).u8(0);
    }
    return w.take();
}

std::vector<uint8_t> TtfBuilder::collection() const {
    // The 20 bytes are the 'ttcf' tag, the version, a count of 2 and the two font offsets.
    constexpr uint32_t kHeaderSize = 20;  // tag, version, count, two offsets
    const std::vector<uint8_t> first = fontAt(kHeaderSize);
    // The second font starts right after the first, so its table offsets count from there.
    const uint32_t secondBase = kHeaderSize + static_cast<uint32_t>(first.size());
    const std::vector<uint8_t> second =
        TtfBuilder().unitsPerEm(1000).ascender(2000).descender(0).fontAt(secondBase);
    ByteWriter w;
    w.str("ttcf").u32be(0x00010000).u32be(2).u32be(kHeaderSize).u32be(secondBase);
    w.bytes(first).bytes(second);
    return w.take();
}

}  // namespace varnu::test

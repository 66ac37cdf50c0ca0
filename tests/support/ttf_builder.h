#pragma once

// Builds small TrueType fonts: by default only what a font's line ratio is read from (a table
// directory with 'head' and 'hhea'), and with withGlyphTables() a whole font that Dear ImGui's
// loader takes: 'cmap' mapping the blank (U+0020) to glyph 1 (see blankGlyph), 'hmtx', 'maxp',
// 'loca' and 'glyf' with two glyphs without outlines. glyph() adds glyphs with outlines, 2 and
// up, which 'cmap' gives to "A" and up; 'loca' then holds 32-bit offsets, so each glyph's bytes
// are exactly its outline's.
//
//   TtfBuilder().unitsPerEm(1000).ascender(900).descender(-300).bytes()   // ratio 1.2
//   TtfBuilder().withGlyphTables().glyph(squareGlyph()).glyph(compositeGlyph({2})).bytes()
//
// collection() wraps the font as the first of two in a 'ttcf' file; the second font has other
// metrics, so a reader that takes the wrong one shows it.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace varnu::test {

class TtfBuilder {
public:
    TtfBuilder& unitsPerEm(uint16_t value) { unitsPerEm_ = value; return *this; }
    TtfBuilder& ascender(int16_t value) { ascender_ = value; return *this; }
    TtfBuilder& descender(int16_t value) { descender_ = value; return *this; }
    TtfBuilder& withoutHead() { head_ = false; return *this; }
    TtfBuilder& withoutHhea() { hhea_ = false; return *this; }
    TtfBuilder& withGlyphTables() { glyphTables_ = true; return *this; }
    /// The glyph 'cmap' gives U+0020 (1; 0 maps nothing, 2 and up lie past the glyphs).
    TtfBuilder& blankGlyph(uint16_t glyph) { blankGlyph_ = glyph; return *this; }
    /// Adds a glyph with this 'glyf' data (see the outline helpers below); implies the glyph
    /// tables.
    TtfBuilder& glyph(std::vector<uint8_t> outline) {
        glyphTables_ = true;
        outlines_.push_back(std::move(outline));
        return *this;
    }

    /// A plain font file.
    std::vector<uint8_t> bytes() const;
    /// A collection of this font and a second one (unitsPerEm 1000, ascender 2000, descender 0).
    std::vector<uint8_t> collection() const;

private:
    using Table = std::pair<std::string, std::vector<uint8_t>>;
    std::vector<Table> tables() const;
    /// The font with its table directory at `base` (table offsets count from the file's start).
    std::vector<uint8_t> fontAt(uint32_t base) const;

    uint16_t unitsPerEm_ = 2048;
    int16_t ascender_ = 1901;
    int16_t descender_ = -483;
    bool head_ = true;
    bool hhea_ = true;
    bool glyphTables_ = false;
    uint16_t blankGlyph_ = 1;
    std::vector<std::vector<uint8_t>> outlines_;
};

/// A simple glyph's 'glyf' data: the header (the contour count is that of `contourEnds`, the box
/// 0, 0, 100, 100), the contour ends, no instructions, then `flags` and `coordinates` as given.
std::vector<uint8_t> simpleGlyph(const std::vector<uint16_t>& contourEnds, const std::vector<uint8_t>& flags,
                                 const std::vector<uint8_t>& coordinates);
/// A square of four points on the curve, its coordinates as 16-bit values.
std::vector<uint8_t> squareGlyph();
/// A composite glyph of these glyphs, each moved by byte offsets (flag 2, no scale).
std::vector<uint8_t> compositeGlyph(const std::vector<uint16_t>& components);

}  // namespace varnu::test

#pragma once

// Builds the parts of a TrueType font that its line ratio is read from: a table directory with
// 'head' and 'hhea' records and the two tables (nothing a rasterizer could use).
//
//   TtfBuilder().unitsPerEm(1000).ascender(900).descender(-300).bytes()   // ratio 1.2
//
// collection() wraps the font as the first of two in a 'ttcf' file; the second font has other
// metrics, so a reader that takes the wrong one shows it.

#include <cstdint>
#include <vector>

namespace varnu::test {

class TtfBuilder {
public:
    TtfBuilder& unitsPerEm(uint16_t value) { unitsPerEm_ = value; return *this; }
    TtfBuilder& ascender(int16_t value) { ascender_ = value; return *this; }
    TtfBuilder& descender(int16_t value) { descender_ = value; return *this; }
    TtfBuilder& withoutHead() { head_ = false; return *this; }
    TtfBuilder& withoutHhea() { hhea_ = false; return *this; }

    /// A plain font file.
    std::vector<uint8_t> bytes() const;
    /// A collection of this font and a second one (unitsPerEm 1000, ascender 2000, descender 0).
    std::vector<uint8_t> collection() const;

private:
    /// The font with its table directory at `base` (table offsets count from the file's start).
    std::vector<uint8_t> fontAt(uint32_t base) const;

    uint16_t unitsPerEm_ = 2048;
    int16_t ascender_ = 1901;
    int16_t descender_ = -483;
    bool head_ = true;
    bool hhea_ = true;
};

}  // namespace varnu::test

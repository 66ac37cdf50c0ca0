// Seeds of the font-file target: the test kit's smallest whole font, as a collection too, fonts
// with simple and composite outlines, and fonts the check refuses for one reason each.

#include "tests/fuzz/seed_registry.h"
#include "tests/support/ttf_builder.h"

namespace {

using varnu::fuzz::Seeds;
using varnu::test::compositeGlyph;
using varnu::test::simpleGlyph;
using varnu::test::squareGlyph;
using varnu::test::TtfBuilder;

/// Two contours, off-curve points among them, short and repeated coordinates.
std::vector<uint8_t> twoContourGlyph() {
    return simpleGlyph({2, 5}, {0x37, 0x36, 0x01 | 0x08, 1, 0x33, 0x00},
                       {10, 20, 0, 100, 0, 50, 5, 0, 0, 100, 0, 100, 50, 0, 100, 9, 0});
}

Seeds fontFileSeeds() {
    return {
        {"tiny", TtfBuilder().withGlyphTables().bytes()},
        {"tiny-collection", TtfBuilder().withGlyphTables().collection()},
        {"no-glyph", TtfBuilder().withGlyphTables().blankGlyph(0).bytes()},
        {"metrics-only", TtfBuilder().bytes()},
        {"outlines", TtfBuilder()
                         .glyph(squareGlyph())
                         .glyph(twoContourGlyph())
                         .glyph(compositeGlyph({2, 3}))
                         .glyph(compositeGlyph({4, 2}))
                         .bytes()},
    };
}

const varnu::fuzz::SeedRegistration kSeeds("font_file", fontFileSeeds);

}  // namespace

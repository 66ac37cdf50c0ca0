// Seeds of the font-file target: the test kit's smallest whole font, as a collection too, and
// fonts the check refuses for one reason each.

#include "tests/fuzz/seed_registry.h"
#include "tests/support/ttf_builder.h"

namespace {

using varnu::fuzz::Seeds;
using varnu::test::TtfBuilder;

Seeds fontFileSeeds() {
    return {
        {"tiny", TtfBuilder().withGlyphTables().bytes()},
        {"tiny-collection", TtfBuilder().withGlyphTables().collection()},
        {"no-glyph", TtfBuilder().withGlyphTables().blankGlyph(0).bytes()},
        {"metrics-only", TtfBuilder().bytes()},
    };
}

const varnu::fuzz::SeedRegistration kSeeds("font_file", fontFileSeeds);

}  // namespace

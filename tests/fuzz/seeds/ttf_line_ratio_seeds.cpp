// Seeds of the font line-ratio target: plain fonts and collections from the test kit, and the
// usual damages of their tables.

#include "tests/fuzz/seed_registry.h"
#include "tests/support/ttf_builder.h"

namespace {

using varnu::fuzz::Seeds;
using varnu::test::TtfBuilder;

Seeds ttfLineRatioSeeds() {
    const TtfBuilder game = TtfBuilder().unitsPerEm(1000).ascender(900).descender(-300);
    return {
        {"plain", game.bytes()},
        {"dejavu-metrics", TtfBuilder().bytes()},
        {"collection", game.collection()},
        {"no-hhea", TtfBuilder().withoutHhea().bytes()},
        {"no-head", TtfBuilder().withoutHead().bytes()},
        {"whole-font", TtfBuilder().withGlyphTables().bytes()},
        {"out-of-range", TtfBuilder().unitsPerEm(16).ascender(32000).descender(-32000).bytes()},
    };
}

const varnu::fuzz::SeedRegistration kSeeds("ttf_line_ratio", ttfLineRatioSeeds);

}  // namespace

// Seeds of the markup target: every code of the game's interface texts, well formed and broken,
// each ending in an option byte (wrap width and long-word splitting).

#include "tests/fuzz/seed_registry.h"
#include "tests/support/dbc_builder.h"

namespace {

using varnu::fuzz::Seeds;
using varnu::test::bytesOf;

Seeds markupSeeds() {
    return {
        {"colours", bytesOf("|cFF00FF00green|rwhite |cZZ00FF00x |cFF00GG00y|c\x14")},
        {"link", bytesOf("|Hitem:42|h[Sword]|h sold, before |Hbroken\x28")},
        {"icons", bytesOf("|TInterface\\Icons\\Coin:16:20|t|TIcon|t|T:16|t|TArrow:1e3:nan\x0A")},
        {"plural", bytesOf("1 |4item:items; 3 |4item:items; 1.0 |4x:y; |4a:b\x8C")},
        {"lines", bytesOf("first|nsecond|N||third long-long-long-word and more words\x86")},
        {"utf8", bytesOf("caf\xC3\xA9 \xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC na\xC3\xAFve\x83")},
    };
}

const varnu::fuzz::SeedRegistration kSeeds("markup", markupSeeds);

}  // namespace

// Seeds of the WOC reader: a small mesh, an empty one, and the typical damages.

#include <limits>

#include "tests/fuzz/seed_registry.h"
#include "tests/support/woc_builder.h"

namespace {

using varnu::fuzz::Seeds;
using varnu::test::WocBuilder;

// The first mesh triangle uses flag 1 and the second 4 | 2. The third has all three corners on one
// point, so it has no area.
Seeds wocSeeds() {
    // NaN goes into one corner of the out-of-range seed, beside a flag byte of 0xFF.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const WocBuilder mesh = WocBuilder()
                                .tile(38, 46)
                                .bounds({0, 0, 0}, {4, 4, 4})
                                .triangle({0, 0, 0}, {4, 0, 0}, {0, 4, 0}, 1)
                                .triangle({0, 0, 0}, {0, 0, 4}, {0, 4, 0}, 4 | 2)
                                .triangle({1, 1, 1}, {1, 1, 1}, {1, 1, 1}, 1);
    // The cut seed is the mesh's own file ending 20 bytes short of what the builder wrote. This
    // needs the mesh's bytes to be longer than 20.
    std::vector<uint8_t> cut = mesh.bytes();
    cut.resize(cut.size() - 20);
    return {
        {"mesh", mesh.bytes()},
        {"empty", WocBuilder().tile(1, 2).bytes()},
        {"tiles-out-of-range", WocBuilder().tile(64, 1000).triangle({nan, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0xFF).bytes()},
        {"count-over-the-limit", WocBuilder().count(2000001).bytes()},
        {"count-past-the-end", WocBuilder().count(1000).triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1).bytes()},
        {"cut", cut},
    };
}

// Registers the seeds under the name "woc".
const varnu::fuzz::SeedRegistration kWocSeeds("woc", wocSeeds);

}  // namespace

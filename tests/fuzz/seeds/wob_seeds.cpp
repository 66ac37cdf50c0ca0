// Seeds of the WOB reader: the kit's sample building, a file that ends after its last group's
// texture paths, one with paths the reader refuses, and one that states counts at the limits.

#include "tests/fuzz/seed_registry.h"
#include "tests/support/wob_builder.h"

namespace {

using varnu::fuzz::Seeds;
using varnu::test::WobFileBuilder;

Seeds wobSeeds() {
    Seeds seeds;
    seeds["sample"] = varnu::test::sampleWobFile().bytes();
    WobFileBuilder noMaterials;
    noMaterials.header(1, 0, 0, 2.0f, "hut").group("room", 3, 3, 1, 1).vertex({0, 0, 0}).vertex({1, 0, 0});
    noMaterials.vertex({0, 1, 0}).index(0).index(1).index(2).string("wall.png");
    seeds["no-materials"] = noMaterials.bytes();
    WobFileBuilder unsafe;
    unsafe.header(1, 1, 1).group("", 0, 0, 1).string("../up.png").materials(1).material("C:x.png", 1, 2, 3);
    unsafe.portal(7, -2, {{0, 0, 0}}).doodad("/abs.wom", {1, 2, 3}, {0, 90, 0}, 0.0f);
    seeds["unsafe-paths"] = unsafe.bytes();
    WobFileBuilder limits;
    limits.header(4096, 8192, 65536).group("", 1000000, 4000000, 1024);
    seeds["counts-at-limits"] = limits.bytes();
    return seeds;
}

const varnu::fuzz::SeedRegistration kWobSeeds("wob", wobSeeds);

}  // namespace

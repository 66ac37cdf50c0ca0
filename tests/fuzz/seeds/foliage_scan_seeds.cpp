// Seeds of the foliage scan's model reader: models of both header layouts with texture tables,
// and the damages the scan must pass over (a table past the end, a name past the end).

#include "formats/m2/m2_header.h"
#include "tests/fuzz/seed_registry.h"
#include "tests/support/m2_builder.h"

namespace {

using varnu::M2Header;
using varnu::fuzz::SeedBytes;
using varnu::fuzz::Seeds;
using varnu::test::M2Builder;

SeedBytes withBox(uint32_t version, const std::vector<std::string>& names) {
    M2Builder b(version);
    b.headerU32(M2Header::kVertices, 150).textures(names);
    const float box[6] = {-3, -3, 0, 3, 3, 5};
    for (int i = 0; i < 6; ++i) b.headerF32(M2Header::kCollisionBox + 4 * i, box[i]);
    return b.bytes();
}

Seeds foliageScanSeeds() {
    SeedBytes tableCut = withBox(264, {"a.blp", "b.blp", "c.blp"});
    tableCut.resize(tableCut.size() - 5);
    M2Builder tooMany(264);
    tooMany.textures({"x.blp"}).headerU32(M2Header::kTextures, 257);
    return {
        {"later", withBox(264, {"world\\tree\\bark.blp", "world\\tree\\leaves.blp"})},
        {"vanilla", withBox(256, {"World\\Leaf.BLP", std::string("cut\0here.blp", 12)})},
        {"vanilla-263", withBox(263, {"x.blp"})},
        {"table-cut", tableCut},
        {"too-many", tooMany.bytes()},
    };
}

const varnu::fuzz::SeedRegistration kFoliageScanSeeds("foliage_scan", foliageScanSeeds);

}  // namespace

// Seeds of the WOM reader: what the tool's own writer makes of models in each variant, and a
// few typical damages of those files.

#include <string>
#include <vector>

#include "core/file_bytes.h"
#include "openformats/wom_loader.h"
#include "tests/fuzz/seed_registry.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wom_builder.h"
#include "tests/support/wom_checks.h"

namespace {

using varnu::fuzz::SeedBytes;
using varnu::fuzz::Seeds;

// Saves the model with the tool's writer into a temporary directory, then reads it back. Save is
// given the path without an extension, and the file read back is "seed.wom".
SeedBytes written(const varnu::WOMModel& model) {
    varnu::test::TempDir dir;
    varnu::WOMLoader::save(model, dir / "seed");
    return varnu::readFileBytes(dir / "seed.wom");
}

Seeds womSeeds() {
    // Each variant is a copy of the richer one with parts removed: wom2 has no batches, and wom1
    // has neither batches nor animations.
    varnu::WOMModel wom3 = varnu::test::sampleWOMModel();
    varnu::WOMModel wom2 = wom3;
    wom2.batches.clear();
    varnu::WOMModel wom1 = wom2;
    wom1.animations.clear();

    // The wom3 file is cut in half, so the reader hits the end partway through its data.
    SeedBytes cut = written(wom3);
    cut.resize(cut.size() / 2);
    SeedBytes hugeCounts = written(wom1);
    // Writes 1000000 (0x000F4240) little-endian into bytes 4 to 7: 0x40, 0x42, 0x0F, 0x00. Bytes 0
    // to 3 are left as the writer made them.
    for (int i = 0; i < 4; ++i) hugeCounts[4 + i] = static_cast<uint8_t>(1000000u >> (8 * i));  // vertex count
    return {
        {"wom1", written(wom1)},
        {"wom2", written(wom2)},
        {"wom3", written(wom3)},
        {"wom3-cut", cut},
        {"wom1-huge-counts", hugeCounts},
        {"wom3-traversal",
         varnu::test::WomBuilder(3).vertices(3).indices({0, 1, 2}).texture("../a.png").batch(0, 3, 0).bytes()},
        {"wom2-long-track",
         varnu::test::WomBuilder(2).vertices(3).indices({0, 1, 2}).bone(0, -1)
             .animation(1, 10, 0, {varnu::test::WomBuilder::keys(40)}).bytes()},
    };
}

// Registers the seeds under the name "wom".
const varnu::fuzz::SeedRegistration kWomSeeds("wom", womSeeds);

}  // namespace

// Seeds of the update applier: patches of the fuzz targets' earlier copy by each transform, and
// one whose control record moves before the start of the file.

#include <vector>

#include "tests/fuzz/earlier_copy.h"
#include "tests/fuzz/seed_registry.h"
#include "tests/support/mpq_patch.h"

namespace {

using varnu::fuzz::Seeds;
using varnu::test::MpqPatchKind;

// The earlier copy changed here and there, so that a bsdiff stream of it packs well.
std::vector<uint8_t> edited(std::vector<uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size(); i += 40) bytes[i] = '#';
    bytes.resize(bytes.size() + 500, 'z');
    return bytes;
}

Seeds mpqPatchSeeds() {
    const std::vector<uint8_t> before = varnu::fuzz::earlierCopy();
    const std::vector<uint8_t> after = edited(before);
    return {
        {"copy", varnu::test::mpqPatch(before, after, MpqPatchKind::Copy)},
        {"bsd0-packed", varnu::test::mpqPatch(before, after, MpqPatchKind::Bsd0)},
        {"bsd0", varnu::test::mpqPatch(before, after, MpqPatchKind::Bsd0Unpacked)},
        {"bsd0-moving-back", varnu::test::mpqPatchMovingBack(before, 4096)},
    };
}

const varnu::fuzz::SeedRegistration kMpqPatchSeeds("mpq_patch", mpqPatchSeeds);

}  // namespace

// Seeds of the reader of an area's target file: as this build writes it, with the target folder's
// identity told by a birth time, by a generation or not at all, and as an earlier build wrote it,
// the path alone.

#include <string>

#include "assets/install/area_target.h"
#include "tests/fuzz/seed_registry.h"

namespace {

using namespace varnu::assets;

varnu::fuzz::Seeds areaTargetSeeds() {
    const std::string target = "/home/someone/games/the game";
    const std::string earlier = "/home/someone/games/an earlier build's";
    return {
        {"birth", encodeAreaTarget(target, {0, 12, FileType::Folder, IdentityStamp::Birth, 1765800000, 5})},
        {"generation", encodeAreaTarget(target, {0, 12, FileType::Folder, IdentityStamp::Generation, 77, 0})},
        {"untold", encodeAreaTarget(target, {})},
        {"earlier", std::vector<uint8_t>(earlier.begin(), earlier.end())},
    };
}

const varnu::fuzz::SeedRegistration kAreaTargetSeeds("area_target", areaTargetSeeds);

}  // namespace

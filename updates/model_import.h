#pragma once

// Takes better models into an extraction from a later installation of the game (a Cataclysm
// client through its MPQ archives, or a Legion-or-later one through its CASC storage, both
// behind one ModelSource).
//
// For each model the extraction holds in a category, the later model at the same path is taken
// when it has clearly more vertices (more than the local count times the factor, and the local
// model has at least 20) and would arrive whole: no ribbon or particle emitters, at least one
// skin, every creature skin slot it draws filled by repainted skins of this game's display
// rows, and no texture that it draws missing. A taken model (only its "MD20" block, version
// set to 264) replaces the extracted one at its own path; its skins (stem + "%02u.skin") and
// animations (stem + "%04u-%02u.anim") go beside it, its textures to their own lower-cased
// paths, and its repainted creature skins under the extraction's `override` folder. Models that
// earlier imports left in `override` are dressed with skins they lack, or removed when nothing
// here can dress them or they are not the later client's model.
//
// Every file is written under a temporary name and renamed when whole; nothing is written
// outside the extraction, and a name that is absolute or has a ".." component is never read
// from the later installation or joined to a folder.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/callbacks.h"
#include "updates/display_check.h"

namespace varnu::assets {

class ModelSource;

struct ImportCounts {
    uint64_t taken = 0;                  // later models written into the extraction
    uint64_t notWholeA = 0;              // the first skin draws a plain texture without a name
    uint64_t notWholeB = 0;              // the first skin draws a texture the later install lacks
    uint64_t textureNamesCleared = 0;    // names of lacking, undrawn textures cleared in taken models
    uint64_t notWholeC = 0;              // no skin found
    uint64_t notWholeD = 0;              // refused by the creature display check
    uint64_t creatureSkinsBrought = 0;   // repainted creature skins written under `override`
    uint64_t earlierImportsDressed = 0;  // earlier imports given skins they lacked
    uint64_t earlierImportsRemoved = 0;  // earlier imports removed
    uint64_t withParticles = 0;          // better later models with ribbon or particle emitters
    uint64_t noBetter = 0;               // local models the later model does not clearly beat
};

/// Imports the later models of `category` (a plain prefix of the lower-cased model path; empty
/// for all) from `source`, comparing against the models of `indexRoot` and writing into
/// `writeRoot` (both callers pass the same extraction folder). `factor` 0 or less turns the
/// vertex rule off. Checks `stop` before each local model and returns the counts so far once it
/// is set. Lines for notable single models go to `log` when it is set. Throws nothing for
/// missing or malformed files.
ImportCounts importLaterModels(ModelSource& source, const std::string& indexRoot, const std::string& writeRoot,
                               const std::string& category, const LogSink& log, float factor,
                               const std::atomic<bool>* stop);

/// Writes each file below `root` and adds 1 to `creatureSkinsBrought` for each that is now in
/// place whole. A name that would leave `root` is not written.
void writeFileList(const std::filesystem::path& root, const std::vector<NamedFile>& files, ImportCounts& counts);

}  // namespace varnu::assets

#pragma once

// Models under an extraction's `override` folder are earlier imports of later models. Their
// texture tables can name files that exist neither in `override` nor in the extraction; the
// client would look for them every time it loads the model. The clean-up clears the name of
// each such plain texture entry that the model's first skin never draws, and leaves (and
// counts) the ones that it does draw.
//
// A model's first skin is the file named by its stem, in the case it has on disk, followed by
// "00.skin", in the model's folder. A model is taken when its name ends in ".m2" in any case,
// does not begin with "._", and it holds at least 136 bytes, begins with "MD20" and has a
// version above 263.

#include <cstdint>
#include <string>

namespace varnu::assets {

struct CleanupCounts {
    uint64_t examined = 0;             // models that passed the header test
    uint64_t importsRewritten = 0;     // models written back with at least one name cleared
    uint64_t textureNamesCleared = 0;  // names cleared, in models whose write succeeded
    uint64_t drawnLeft = 0;            // missing textures left in place as the skin draws them
};

/// Clears the names of missing, undrawn textures of the models below root/override (root is the
/// extraction folder of one game). A changed model is replaced whole under its own path (a link
/// standing there is replaced, never written through); it keeps its size. Logs nothing and
/// throws nothing for file-system errors: a missing `override` folder gives zero counts, an
/// unreadable folder ends the walk, a failed write leaves that model out of the counts.
CleanupCounts cleanEarlierImports(const std::string& root);

}  // namespace varnu::assets

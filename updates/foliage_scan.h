#pragma once

// The first half of the "Sharper foliage" update: which textures to sharpen. Textures are chosen
// by the models that draw them, not by their names, so a trunk sheet comes along with the tree
// that uses it. A sheet that very many foliage models share (an atlas) is left alone.

#include <cstdint>
#include <string>
#include <vector>

namespace varnu::assets {

struct FoliageScan {
    /// Full paths of the textures to resample, each below the scanned root: the root joined with
    /// the lower-cased name ("\\" turned into "/"), one per name, in ascending byte order of it.
    std::vector<std::string> textures;
    /// Model files that the classification called foliage.
    uint64_t foliageModels = 0;
    /// Distinct names that more than `maxSharers` texture-table entries of foliage models name.
    uint64_t sharedSheetsLeftAlone = 0;
};

/// Walks `root` (an extraction folder) for ".m2" files in any letter case, keeps those whose file
/// name and collision box classify as foliage, and lists the textures they draw that exist in the
/// tree. Names that would lead out of `root` (absolute, or with a ".." component) are dropped like
/// missing files. Never fails and logs nothing: a file that cannot be read is passed over, and an
/// error of the walk ends it with what was gathered so far.
FoliageScan scanFoliageModels(const std::string& root, int32_t maxSharers);

}  // namespace varnu::assets

#pragma once

// Looks at a pack (format in pack_format.h) without writing anything.

#include <istream>
#include <string>

#include "assets/pack_result.h"

namespace varnu::assets {

/// Counts the asset members of the pack at `packPath` and their recorded sizes, and takes the
/// pack's name from its description(s) (see packDescriptionName); only descriptions are
/// decompressed. `ok` when there is
/// at least one asset member. Errors: "Cannot open that file.", the reader's messages (a failed
/// description read leaves `ok` as the asset members say), "There are no asset files in that zip.".
PackInfo inspectPack(const std::string& packPath);

/// The same over a pack already open for binary reading.
PackInfo inspectPack(std::istream& pack);

}  // namespace varnu::assets

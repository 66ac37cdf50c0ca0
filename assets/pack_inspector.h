#pragma once

// Looks at a pack (format in pack_format.h) without writing anything.

#include <istream>
#include <string>

#include "assets/pack_result.h"

namespace varnu::assets {

/// Counts the asset members of the pack at `packPath` and their recorded sizes, and takes the
/// pack's name from its description (see packDescriptionName), with every control character and
/// byte that is not UTF-8 written as \xNN (tools::printableName); only the description is
/// decompressed. `ok` when there is at least one asset member and nothing failed; `error` is empty
/// exactly when `ok`. Errors: "Cannot open that file.", the reader's messages (also for a
/// description that does not read), "There are no asset files in that zip.".
PackInfo inspectPack(const std::string& packPath);

/// The same over a pack already open for binary reading.
PackInfo inspectPack(std::istream& pack);

}  // namespace varnu::assets

#pragma once

// Looks at a pack (format in pack_format.h) without writing anything.

#include <istream>
#include <string>

#include "assets/pack_result.h"

namespace varnu::assets {

/// Counts the asset members of the pack at `packPath` and their recorded sizes, and takes the
/// pack's name from its description (see packDescriptionName), with every control character and
/// byte that is not UTF-8 written as \xNN (tools::printableName); only the description is
/// decompressed. `ok` when there is at least one asset member and the pack passes what an
/// install into `target` checks before it reads any asset data (readZipDirectory, then
/// judgePack, the description included, with the install's messages); `error` is empty exactly
/// when `ok`. Errors: those of OpenedPack ("Cannot open that file.", or what the path names in
/// place of a file), the reader's and judgePack's, "There are no asset files in that zip.". An
/// empty `target` names paths relative to the target.
PackInfo inspectPack(const std::string& packPath, const std::string& target = "");

/// The same over a pack already open for binary reading, called `packPath` in the messages.
PackInfo inspectPack(std::istream& pack, const std::string& packPath = "That pack", const std::string& target = "");

}  // namespace varnu::assets

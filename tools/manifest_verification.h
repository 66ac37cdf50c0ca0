#pragma once

// The optional check of an extraction against its manifest: every entry's file is looked up
// below the output folder and compared by size, then by CRC-32.

#include <string>
#include <vector>

#include "tools/manifest.h"

namespace varnu::tools {

/// Prints "Verifying extracted files...", one line on standard error per file that is missing,
/// has another size or another CRC-32, then the count verified (and failed). An entry whose path
/// is absolute or climbs out with ".." (an edited manifest) counts as missing: nothing outside
/// `outputDir` is read. Changes nothing on disk.
void verifyManifestEntries(const std::string& outputDir, const std::vector<ManifestEntry>& entries);

}  // namespace varnu::tools

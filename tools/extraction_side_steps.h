#pragma once

// The two optional steps that close an extraction run, after its manifest and outside its
// elapsed time: the selected data tables written as CSV, and the extracted tree converted into
// the client's open formats. Both print on standard output and their problems on standard error.

#include <string>

#include "tools/extractor.h"

namespace varnu::tools {

/// Writes each selected data table found in `outputFolder`/dbfilesclient as CSV into the CSV
/// folder of `options` (`csvDir`, else outputDir/expansions/<expansion>/db) and prints the
/// summary. A missing table is named and passed over; false when any table failed to convert.
bool writeSelectedTablesAsCSV(const Extractor::Options& options, const std::string& outputFolder);

/// Converts the tree below `outputFolder` into the side files of the kinds `options` switches on
/// and prints one count line per kind switched on. Failed conversions are only counted.
void writeSideFiles(const Extractor::Options& options, const std::string& outputFolder);

}  // namespace varnu::tools

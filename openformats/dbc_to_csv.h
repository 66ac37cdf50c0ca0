#pragma once

// Writes one of the game's data tables (a WDBC file) in the tool's CSV form, which DBCFile::load
// reads back (its CSV branch):
//
//   # fields=5 strings=2,4          header: the field count, then the string columns, if any
//   7,0,"Stormwind ""Old"" Town",3,"a,b"
//
// Every line ends with a line feed, the last one too; no byte order mark. A string cell is the
// string between double quotes with each double quote doubled and nothing else escaped, so
// commas and line feeds stand in it unchanged; every other cell is its unsigned 32-bit value in
// decimal. A table of 0 fields gives an empty line per record.
//
// A WDBC table does not say which fields are string offsets, so the columns are told from the
// data: column 0 never; any other column when every non-zero value in it is the start of a
// printable, terminated string of the block (each byte 9, 10, 13 or 32..255) and its values name
// at least two different texts (compared on their first 256 bytes).

#include <string>

namespace varnu::tools {

/// Writes the table at `dbcPath` as CSV at `csvPath`, creating the missing folders; the file
/// appears only when whole. False, with one line on standard error, when the source is missing
/// or not WDBC ("  DBC missing or not WDBC: "), does not load ("  Failed to parse DBC: "), the
/// folder cannot be made ("  Failed to create dir: ") or the file cannot be written whole
/// ("  Failed to write: "); a file already at `csvPath` then stays as it was.
bool convertDBCToCSV(const std::string& dbcPath, const std::string& csvPath);

}  // namespace varnu::tools

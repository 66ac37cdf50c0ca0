#pragma once

// Writes a data table as the tool's JSON form, "varnu-dbc-json-1.0", which DBCFile::load reads
// back (its JSON branch). One object of five members, in the key order the JSON library keeps:
//
//   {
//     "fieldCount": 3,
//     "format": "varnu-dbc-json-1.0",
//     "recordCount": 1,
//     "records": [
//       [
//         1,
//         "Stormwind",
//         2.5
//       ]
//     ],
//     "source": "Area.dbc"
//   }
//
// Pretty-printed with two blanks per level, strings as UTF-8 with only the library's standard
// escapes, and one line feed after the closing brace. "source" is the table file's name.
//
// A cell carries no type, so each is guessed:
//   1. a string, when its value is the start of a string in the block (offset 0, or an offset
//      whose preceding byte is zero) and that string is 1 to 199 bytes long;
//   2. else a float (widened to double), when its 32 bits read as a float x with x != 0, the
//      value itself != 0, -1e10 < x < 1e10, and x truncated toward zero differs from the value;
//   3. else the unsigned integer.
// An offset into the middle of a string stays an integer, so its value survives a read back.

#include <string>

namespace varnu::tools {

/// Writes the table at `dbcPath` (any form DBCFile::load accepts) as JSON at `jsonPath`. False
/// when the table is missing, empty or refused (the loader logs why) or the file cannot be
/// written whole; the file appears only when whole. A string that is not valid UTF-8 raises the
/// JSON library's type error before anything is created; a folder that cannot be made raises
/// the file system's error.
bool convertDBCToJSON(const std::string& dbcPath, const std::string& jsonPath);

}  // namespace varnu::tools

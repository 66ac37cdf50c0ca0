#pragma once

// The fixed text searches of the inventory, over a file's text: kept apart from the files so the
// fuzz step can drive them directly. The files come from anywhere (a pack, another tool), so
// every search stays inside the text it is given.

#include <cstdint>
#include <string>

namespace varnu::assets {

/// The text between the first two double quotes after the first "name" key (quotes included in
/// the key); empty when any of the three searches fails. No escapes are understood.
std::string expansionNameIn(const std::string& text);

/// The digits that first follow the first "fileCount" key (quotes included), as a decimal
/// number; 0 when the key or a digit is absent. Digits past 2^64 - 1 saturate.
uint64_t manifestFileCountIn(const std::string& text);

/// Whether one line of an upscale manifest names a .dds file under `prefix` in its first quoted
/// text (an empty prefix takes every .dds).
bool isDdsEntryLine(const std::string& line, const std::string& prefix);

}  // namespace varnu::assets

#pragma once

// Which skin textures the game's creature display rows put on each creature model, read from
// an extraction's "dbfilesclient/creaturemodeldata.dbc" and "dbfilesclient/creaturedisplayinfo.dbc".
//
// Columns used:
//   creaturemodeldata.dbc     0 model id, 2 model path (string)
//   creaturedisplayinfo.dbc   1 model id, 6, 7, 8 skin texture names 1 to 3 (strings: file
//                             names without folder and extension)

#include <array>
#include <map>
#include <string>
#include <vector>

namespace varnu::assets {

/// Skin slots 1 to 3 of one display row: each empty (the row names no texture there) or the
/// texture's full path, lower case with "/" separators: the model's folder, "/", the name and
/// ".blp". Slot s of the model's texture types (11 + s) is element s.
using DisplaySkins = std::array<std::string, 3>;

/// Model path (lower case, "/" separators, ending in ".m2") -> each distinct triple of its
/// display rows once, in the order of the first row that names it.
using CreatureDisplays = std::map<std::string, std::vector<DisplaySkins>>;

/// The display skins of the extraction folder `root`; empty when either table is missing, not
/// a WDBC table, or declares more than its file holds. Logs nothing.
CreatureDisplays loadCreatureDisplays(const std::string& root);

}  // namespace varnu::assets

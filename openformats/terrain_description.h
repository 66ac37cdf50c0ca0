#pragma once

// WOT ("wot-1.0"): the JSON description of a terrain tile, written beside it. One object whose
// members the JSON library keeps sorted by key:
//   "chunkGrid" [16, 16]; "chunkLayers" 256 x {"holes", "layers": texture ids};
//   "doodadNames", "textures", "wmoNames": the tile's name lists, every byte of 0x80 or above
//     replaced by '?' so the text is plain ASCII;
//   "doodads": {"flags", "nameId", "pos", "rot", "scale", "uniqueId"} per placement;
//   "editor" "korsel-1.0.0"; "format" "wot-1.0"; "heightmapFile": the .whm's file name;
//   "tileX", "tileY"; "vertsPerChunk" 145;
//   "water": 256 x (null, or {"chunk", "height": the first layer's maxHeight, "type": its
//     liquidType});
//   "wmos": {"doodadSet", "flags", "nameId", "pos", "rot", "uniqueId"} per placement.
// Floats are written as doubles; one that is not finite is written as 0.0. The text is the
// library's pretty print with an indent of two blanks and a line feed at the end. Nothing in the
// tool reads WOT files back.

#include <string>

#include <nlohmann/json.hpp>

namespace varnu {

struct ADTTerrain;

namespace tools {

/// The WOT document of `terrain` (its tileX and tileY already set), naming `heightmapFile`.
nlohmann::json terrainDescription(const ADTTerrain& terrain, const std::string& heightmapFile);

/// The document as a WOT file holds it. Raises the library's type error for text that is not
/// valid UTF-8 (which the sanitised names never are).
std::string terrainDescriptionText(const nlohmann::json& document);

}  // namespace tools
}  // namespace varnu

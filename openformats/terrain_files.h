#pragma once

// The terrain job of the open-format emitter: three side files beside one ADT tile, named after
// it: output base + ".whm" (terrain_heightmap.h), ".wot" (terrain_description.h) and ".woc"
// (the tile's collision mesh, woc_loader.h). Each is written under a temporary name and renamed
// once whole, so a failed write never leaves a file that looks finished.

#include <cstdint>
#include <string>

namespace varnu::tools {

/// The walkable slope of the collision mesh written beside each tile, in degrees.
constexpr float kTerrainMaxSlopeDegrees = 50.0f;

struct TerrainTile {
    int32_t x = 32;
    int32_t y = 32;
};

/// The tile numbers a tile's file name gives: the stem's last two '_'-separated parts, as in
/// Azeroth_32_48.adt (x 32, y 48). Without two underscores, or when x does not read as a number,
/// both are 32; when only y does not, y is 32. A stem whose only '_' is its first character
/// reads the rest as both numbers (_12 gives 12, 12).
TerrainTile terrainTileFromName(const std::string& sourcePath);

/// Reads the ADT at `sourcePath` and writes its .whm, .wot and .woc beside `outputBase`. True
/// when all three were written whole. False when the source is empty or unreadable, or when a
/// side file could not be written (those written before it stay); an exception of the standard
/// library while writing is caught and logged as an Error naming the source.
bool emitTerrainFiles(const std::string& sourcePath, const std::string& outputBase);

}  // namespace varnu::tools

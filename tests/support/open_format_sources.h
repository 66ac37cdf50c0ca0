#pragma once

// Small valid game files of each kind the open-format emitter converts, written by the format
// builders of this kit, and a helper that lays a set of them out in a folder:
//
//   texture.blp       a 2 x 2 uncompressed BLP2 (sampleTexturePixels gives its RGBA)
//   table.dbc         a WDBC table of 3 fields and 2 records with texts
//   model.m2          a model of 3 vertices, with model00.skin drawing one triangle
//   building.wmo      a root of 2 groups, with building_000.wmo and building_001.wmo
//   terrain_32_48.adt a whole tile of 256 flat chunks

#include <cstdint>
#include <string>
#include <vector>

namespace varnu::test {

std::vector<uint8_t> sampleTextureBlp();
/// The RGBA pixels, rows from the top, that sampleTextureBlp decodes to.
std::vector<uint8_t> sampleTexturePixels();
std::vector<uint8_t> sampleTableDbc();
std::vector<uint8_t> sampleModelM2();
std::vector<uint8_t> sampleModelSkin();
/// A root that declares `groups` groups.
std::vector<uint8_t> sampleBuildingRoot(uint32_t groups = 2);
/// A group file of one textured triangle.
std::vector<uint8_t> sampleBuildingGroup();
std::vector<uint8_t> sampleTerrainAdt();

/// Writes below `folder` one source of each kind with its companions, every file named `stem`
/// (the terrain tile `stem`_32_48.adt), and returns the paths of the five sources in kind order:
/// .blp, .dbc, .m2, .wmo, .adt.
std::vector<std::string> writeSampleSources(const std::string& folder, const std::string& stem);

}  // namespace varnu::test

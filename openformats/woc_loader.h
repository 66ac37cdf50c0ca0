#pragma once

// WOC files: one CollisionMesh (collision_mesh.h), little-endian, packed, floats IEEE-754 single.
//
//   0   "WOC1"
//   4   triangle count u32, at most 2,000,000 (a tile's terrain has at most 32,768; the rest is
//       room for models, and the limit bounds what a damaged count can make a reader allocate)
//   8   tileX u32, 0..63 (a world map is 64 x 64 tiles)
//   12  tileY u32, 0..63
//   16  boundMin x, y, z
//   28  boundMax x, y, z
//   40  the triangles, 37 bytes each: v0, v1, v2 (x, y, z each), then the flags byte
//
// A well-formed file is exactly 40 + 37 x count bytes, and every float in it is finite.

#include <cstdint>
#include <string>

#include "openformats/collision_mesh.h"

namespace varnu {

class WOCLoader {
public:
    static constexpr uint32_t kMaxTriangles = 2000000;
    static constexpr uint32_t kTileLimit = 64;    // tile numbers run 0..63
    static constexpr uint32_t kCentreTile = 32;   // what an out-of-range tile number becomes
    static constexpr size_t kHeaderSize = 40;
    static constexpr size_t kTriangleSize = 37;

    /// Writes `mesh` to `path` (parent folders made as needed) under a temporary name, renamed
    /// over `path` once whole; logs one Info line. Only the first 2,000,000 triangles are
    /// written, a tile number of 64 or more becomes 32 and a float that is not finite 0. False,
    /// with nothing logged and `path` left as it was, when the file could not be written whole.
    static bool save(const CollisionMesh& mesh, const std::string& path);

    /// The mesh in the file at `path`. A missing or empty file, or one whose magic is not
    /// "WOC1", gives the empty mesh silently; a header cut short or a count over the limit gives
    /// it with an Error line. Tile numbers over 63 become 32 (Warn); floats that are not finite
    /// become 0; degenerate triangles are dropped. A file that ends before its last triangle
    /// keeps the triangles read whole, with a Warn line. One Info line after every read.
    static CollisionMesh load(const std::string& path);

    /// Whether `basePath` + ".woc" exists (any kind of entry). Raises the file system's error
    /// for anything but "not found".
    static bool exists(const std::string& basePath);
};

}  // namespace varnu

#pragma once

// The client's building record: one whole building (a game building's root and all its groups)
// with each group's geometry, textures and materials, the portals between groups and the models
// placed in it. WOBLoader (wob_loader.h) writes and reads it as a "WOB1" file.
//
// WOB1 file, little-endian, packed, nothing after the last doodad. A string is a u16 byte count L
// (at most kMaxWOBString) and L bytes without a terminator.
//   header   "WOB1", groups G u32, portals P u32, doodads D u32, boundRadius f32, string name
//   group    string name, vertices V u32, indices I u32, texture paths T u32, outdoor u8,
//            boundMin f32[3], boundMax f32[3], V vertices of 48 bytes, I indices u32,
//            T strings, materials M u32, M x (string texturePath, flags, shader, blendMode u32)
//   portal   groupA i32, groupB i32, corners N u32, N x f32[3]
//   doodad   string modelPath, position f32[3], rotation f32[3] (degrees), scale f32
// The limits below are the format's own: the writer caps to them and the reader refuses a file
// beyond them.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace varnu {

constexpr uint32_t kMaxWOBGroups = 4096;
constexpr uint32_t kMaxWOBPortals = 8192;
constexpr uint32_t kMaxWOBDoodads = 65536;
constexpr uint32_t kMaxWOBVertices = 1000000;  // per group
constexpr uint32_t kMaxWOBIndices = 4000000;   // per group
constexpr uint32_t kMaxWOBTexturePaths = 1024;  // per group
constexpr uint32_t kMaxWOBMaterials = 256;      // per group
constexpr uint32_t kMaxWOBPortalCorners = 4096;
constexpr uint32_t kMaxWOBString = 1024;  // bytes of any name or path

/// Twelve floats without gaps, exactly as a file stores a vertex.
struct WOBVertex {
    std::array<float, 3> position{};
    std::array<float, 3> normal{};
    std::array<float, 2> texCoord{};
    std::array<float, 4> color{};  // red, green, blue, alpha in 0..1

    /// Replaces each NaN or infinite float: position, normal x and y and texCoord by 0, normal z
    /// and every colour component by 1. Finite values (-0 and denormals too) stay.
    void sanitize();
};
static_assert(sizeof(WOBVertex) == 48, "a WOB vertex is the 48 bytes of the file");

struct WOBMaterial {
    std::string texturePath;  // empty when the material has none
    uint32_t flags = 0;       // the game material's, carried through unread
    uint32_t shader = 0;
    uint32_t blendMode = 0;
};

struct WOBGroup {
    std::string name;
    std::vector<WOBVertex> vertices;
    std::vector<uint32_t> indices;  // three per triangle, into `vertices`
    std::vector<std::string> texturePaths;
    std::vector<WOBMaterial> materials;
    std::array<float, 3> boundMin{};
    std::array<float, 3> boundMax{};
    uint8_t outdoor = 0;  // 0 or 1
};

struct WOBPortal {
    int32_t groupA = -1;  // index into WOBBuilding::groups; negative for none
    int32_t groupB = -1;
    std::vector<std::array<float, 3>> vertices;  // the corners of the portal polygon
};

struct WOBDoodad {
    std::string modelPath;
    std::array<float, 3> position{};
    std::array<float, 3> rotation{};  // Euler angles in degrees about x, y and z
    float scale = 1.0f;
};

/// A doodad scale as the format keeps it: 1 when NaN, infinite or not above 0.0001 (no scale at
/// all), else as given.
float sanitizedDoodadScale(float scale);

/// A default-made building (empty name and lists, radius 1) is the empty building that every
/// failed or refused read returns.
struct WOBBuilding {
    std::string name;
    std::vector<WOBGroup> groups;
    std::vector<WOBPortal> portals;
    std::vector<WOBDoodad> doodads;
    float boundRadius = 1.0f;  // around the origin, holding every vertex
};

}  // namespace varnu

#pragma once

// Writes WOB building files field by field, for the reader's tests and fuzz seeds. Counts are
// written as given, so a file may state more than it holds or more than the format allows: an
// invalid case is a valid file with one field changed.
//
//   WobFileBuilder()
//       .header(1, 0, 1)                                  // groups, portals, doodads; radius, name
//       .group("hall", 3, 3, 1).vertex({0, 0, 0}).vertex({1, 0, 0}).vertex({0, 1, 0})
//       .index(0).index(1).index(2).string("wall.png")
//       .materials(1).material("wall.png")
//       .doodad("lamp.wom")
//       .write(dir.path(), "hall");                       // <dir>/hall.wob, returns <dir>/hall

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/byte_writer.h"

namespace varnu::test {

using WobVec3 = std::array<float, 3>;

class WobFileBuilder {
public:
    /// "WOB1" and the header's counts, radius and name.
    WobFileBuilder& header(uint32_t groups, uint32_t portals, uint32_t doodads, float radius = 1.0f,
                           const std::string& name = "");
    /// A group record up to its vertices: name, counts, outdoor byte, bounds.
    WobFileBuilder& group(const std::string& name, uint32_t vertices, uint32_t indices, uint32_t texturePaths,
                          uint8_t outdoor = 0, const WobVec3& boundMin = {}, const WobVec3& boundMax = {});
    WobFileBuilder& vertex(const WobVec3& position, const WobVec3& normal = {0, 0, 1},
                           const std::array<float, 2>& texCoord = {}, const std::array<float, 4>& color = {1, 1, 1, 1});
    WobFileBuilder& index(uint32_t value) { return u32(value); }
    WobFileBuilder& materials(uint32_t count) { return u32(count); }
    WobFileBuilder& material(const std::string& texturePath, uint32_t flags = 0, uint32_t shader = 0,
                             uint32_t blendMode = 0);
    WobFileBuilder& portal(int32_t groupA, int32_t groupB, const std::vector<WobVec3>& corners);
    WobFileBuilder& doodad(const std::string& modelPath, const WobVec3& position = {}, const WobVec3& rotation = {},
                           float scale = 1.0f);
    /// A string field: its length as a u16, then its bytes.
    WobFileBuilder& string(const std::string& text);
    /// A string's length alone, for lengths the format refuses.
    WobFileBuilder& stringLength(uint16_t length);
    WobFileBuilder& u32(uint32_t value);
    WobFileBuilder& f32(float value);

    const std::vector<uint8_t>& bytes() const { return out_.data(); }
    /// Writes <dir>/<name>.wob; returns its base path <dir>/<name>.
    std::string write(const std::string& dir, const std::string& name) const;

private:
    ByteWriter out_;
};

/// A valid file with something of every record: two groups (the second outdoor, with materials
/// and texture paths), a portal between them, two doodads.
WobFileBuilder sampleWobFile();

}  // namespace varnu::test

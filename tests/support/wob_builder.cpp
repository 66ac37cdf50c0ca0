/*
 * Writes WOB files through one ByteWriter in call order; no state is kept besides the bytes, so
 * the caller must make the calls in the file's layout. sampleWobFile shows that order: the header;
 * then for each group its record, vertices, indices, texture path strings, material count and
 * materials; then portals and doodads.
 */
#include "tests/support/wob_builder.h"

#include <filesystem>
#include <stdexcept>

#include "core/file_bytes.h"

namespace varnu::test {

WobFileBuilder& WobFileBuilder::header(uint32_t groups, uint32_t portals, uint32_t doodads, float radius,
                                       const std::string& name) {
    // The counts go out as given; nothing checks them against the groups, portals or doodads added
    // later.
    out_.str("WOB1").u32(groups).u32(portals).u32(doodads).f32(radius);
    return string(name);
}

WobFileBuilder& WobFileBuilder::group(const std::string& name, uint32_t vertices, uint32_t indices,
                                      uint32_t texturePaths, uint8_t outdoor, const WobVec3& boundMin,
                                      const WobVec3& boundMax) {
    string(name);
    out_.u32(vertices).u32(indices).u32(texturePaths).u8(outdoor);
    for (float v : boundMin) out_.f32(v);
    for (float v : boundMax) out_.f32(v);
    return *this;
}

WobFileBuilder& WobFileBuilder::vertex(const WobVec3& position, const WobVec3& normal,
                                       const std::array<float, 2>& texCoord, const std::array<float, 4>& color) {
    // 48 bytes per vertex: position, normal, two texture coordinates and four colour floats.
    for (float v : position) out_.f32(v);
    for (float v : normal) out_.f32(v);
    for (float v : texCoord) out_.f32(v);
    for (float v : color) out_.f32(v);
    return *this;
}

WobFileBuilder& WobFileBuilder::material(const std::string& texturePath, uint32_t flags, uint32_t shader,
                                         uint32_t blendMode) {
    string(texturePath);
    out_.u32(flags).u32(shader).u32(blendMode);
    return *this;
}

WobFileBuilder& WobFileBuilder::portal(int32_t groupA, int32_t groupB, const std::vector<WobVec3>& corners) {
    // Unlike the header counts, the corner count comes from corners.size(), so it always matches
    // the corners written; three corners give 12 + 36 bytes.
    out_.i32(groupA).i32(groupB).u32(static_cast<uint32_t>(corners.size()));
    for (const WobVec3& corner : corners) {
        for (float v : corner) out_.f32(v);
    }
    return *this;
}

WobFileBuilder& WobFileBuilder::doodad(const std::string& modelPath, const WobVec3& position,
                                       const WobVec3& rotation, float scale) {
    string(modelPath);
    for (float v : position) out_.f32(v);
    for (float v : rotation) out_.f32(v);
    out_.f32(scale);
    return *this;
}

WobFileBuilder& WobFileBuilder::string(const std::string& text) {
    out_.u16(static_cast<uint16_t>(text.size())).str(text);
    return *this;
}

// Only the length is written; whatever is added next stands where the string's bytes would be.
WobFileBuilder& WobFileBuilder::stringLength(uint16_t length) {
    out_.u16(length);
    return *this;
}

WobFileBuilder& WobFileBuilder::u32(uint32_t value) {
    out_.u32(value);
    return *this;
}

WobFileBuilder& WobFileBuilder::f32(float value) {
    out_.f32(value);
    return *this;
}

std::string WobFileBuilder::write(const std::string& dir, const std::string& name) const {
    const std::string base = (std::filesystem::path(dir) / name).string();
    const std::vector<uint8_t>& data = bytes();
    // The file gets the .wob suffix but the returned path does not; a failed write throws
    // runtime_error.
    if (!writeFileBytes(base + ".wob", data.data(), data.size())) throw std::runtime_error("cannot write " + base);
    return base;
}

WobFileBuilder sampleWobFile() {
    WobFileBuilder file;
    // The header counts 2, 1 and 2 match the two groups, one portal and two doodads below; the
    // barrel takes the default position and rotation and scale 1.
    file.header(2, 1, 2, 3.5f, "keep")
        .group("hall", 3, 3, 0, 0, {0, 0, 0}, {1, 1, 0})
        .vertex({0, 0, 0}).vertex({1, 0, 0}).vertex({0, 1, 0})
        .index(0).index(1).index(2)
        .materials(0)
        .group("yard", 4, 6, 2, 1, {-2, -2, 0}, {2, 2, 1})
        .vertex({-2, -2, 0}).vertex({2, -2, 0}).vertex({2, 2, 1}).vertex({-2, 2, 1})
        .index(0).index(1).index(2).index(0).index(2).index(3)
        .string("world\\yard\\grass.png").string("world\\yard\\stone.png")
        .materials(2)
        .material("world\\yard\\grass.png", 1, 2, 0)
        .material("world\\yard\\stone.png", 0, 0, 1)
        .portal(0, 1, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}})
        .doodad("world\\doodads\\lamp.wom", {1, 2, 3}, {0, 0, 90}, 1.5f)
        .doodad("world\\doodads\\barrel.wom");
    return file;
}

}  // namespace varnu::test

#pragma once

// Builds WOM files byte by byte for the reader's tests, apart from the tool's own writer, with
// every count writable by hand:
//
//   WomBuilder(3).name("Cube").vertices(3).indices({0, 1, 2}).texture("a.png")
//       .bone(0, -1).animation(1, 1000, 0, {WomBuilder::keys(2)}).batch(0, 3, 0).bytes()
//
// The variant decides which sections follow the texture paths: none for 1, bones and animations
// for 2, and batches too for 3. Counts default to the lists' own sizes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varnu::test {

struct WomKeyFixture {
    uint32_t time = 0;
    std::array<float, 3> translation{};
    std::array<float, 4> rotation{0.0f, 0.0f, 0.0f, 1.0f};
    std::array<float, 3> scale{1.0f, 1.0f, 1.0f};
};

class WomBuilder {
public:
    explicit WomBuilder(int variant = 1);

    /// The four magic bytes, in place of "WOM" and the variant's digit.
    WomBuilder& magic(const std::string& bytes);
    WomBuilder& bounds(float radius, std::array<float, 3> min, std::array<float, 3> max);
    WomBuilder& name(const std::string& text);
    /// `count` vertices: vertex i at (i, 2i, 3i), normal (0, 0, 1), texture coordinate (i, 0.5),
    /// bone weights (255, 0, 0, 0) and bone indices (i % 4, 0, 0, 0).
    WomBuilder& vertices(uint32_t count);
    /// One vertex: position, normal, texture coordinate, then its eight bone bytes.
    WomBuilder& vertex(std::array<float, 8> values, std::array<uint8_t, 8> bones = {255, 0, 0, 0, 0, 0, 0, 0});
    WomBuilder& indices(std::vector<uint32_t> values);
    WomBuilder& texture(const std::string& path);
    WomBuilder& bone(int32_t keyBoneId, int16_t parent, std::array<float, 3> pivot = {}, uint32_t flags = 0);
    /// One animation with a key list per track, written in order (one per bone, for a valid file).
    WomBuilder& animation(uint32_t id, uint32_t duration, float movingSpeed, std::vector<std::vector<WomKeyFixture>> tracks);
    WomBuilder& batch(uint32_t indexStart, uint32_t indexCount, uint32_t textureIndex, uint16_t blendMode = 0,
                      uint16_t flags = 0);

    // Counts written in place of the lists' own.
    WomBuilder& headerCounts(uint32_t vertices, uint32_t indices, uint32_t textures);
    WomBuilder& boneCount(uint32_t count);
    WomBuilder& animationCount(uint32_t count);
    WomBuilder& batchCount(uint32_t count);

    /// `count` keys at times 0, 1, 2 ... with translation (time, 0, 0).
    static std::vector<WomKeyFixture> keys(uint32_t count);

    std::vector<uint8_t> bytes() const;

private:
    struct Animation {
        uint32_t id;
        uint32_t duration;
        float movingSpeed;
        std::vector<std::vector<WomKeyFixture>> tracks;
    };

    int variant_;
    std::string magic_;
    float radius_ = 1.0f;
    std::array<float, 3> min_{};
    std::array<float, 3> max_{};
    std::string name_;
    std::vector<std::array<float, 8>> vertexValues_;
    std::vector<std::array<uint8_t, 8>> vertexBones_;
    std::vector<uint32_t> indices_;
    std::vector<std::string> textures_;
    std::vector<std::vector<uint8_t>> bones_;
    std::vector<Animation> animations_;
    std::vector<std::vector<uint8_t>> batches_;
    std::optional<std::array<uint32_t, 3>> headerCounts_;
    std::optional<uint32_t> boneCount_;
    std::optional<uint32_t> animationCount_;
    std::optional<uint32_t> batchCount_;
};

}  // namespace varnu::test

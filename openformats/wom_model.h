#pragma once

// WOMModel: the client's own model record, as WOMLoader writes it to and reads it from a WOM
// file: one mesh with its texture names and, when the model is animated or drawn in parts, its
// bones, animations and draw batches.
//
// A WOM file is little-endian and packed; a string is a uint16 byte length and that many bytes,
// no terminator. Header, 44 bytes:
//
//   0  magic "WOM1", "WOM2" or "WOM3"     4  vertex count (uint32)
//   8  index count (uint32)               12 texture count (uint32)
//   16 boundRadius (float)                20 boundMin (3 floats)    32 boundMax (3 floats)
//
// then, in order:
//   name                      string
//   vertices                  32 bytes each in WOM1 (position, normal, texCoord), the whole
//                             40-byte WOMVertex in WOM2 and WOM3
//   indices                   uint32 each
//   texture paths             strings
//   bones (WOM2, WOM3)        uint32 count, then 22 bytes each: keyBoneId int32, parent int16,
//                             pivot 3 floats, flags uint32
//   animations (WOM2, WOM3)   uint32 count, then each: id uint32, duration uint32, movingSpeed
//                             float, and for every bone of the file a uint32 key count and that
//                             many 44-byte keys (time uint32, translation 3 floats, rotation
//                             x, y, z, w floats, scale 3 floats)
//   batches (WOM3)            uint32 count, then 16 bytes each: indexStart, indexCount,
//                             textureIndex (uint32 each), blendMode, flags (uint16 each)
//
// The variant follows the content: WOM3 when the model has batches, else WOM2 when it has bones
// and animations, else WOM1 (which then carries no bones and no animations).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace varnu {

// The format's limits: the writer caps to them, the reader refuses counts in the header beyond
// them and reads no records for a section count beyond them. Keys are capped only when read.
constexpr uint32_t kWOMMaxVertices = 1000000;
constexpr uint32_t kWOMMaxIndices = 4000000;
constexpr uint32_t kWOMMaxTextures = 1024;
constexpr uint32_t kWOMMaxStringLength = 1024;  // the name and each texture path, in bytes
constexpr uint32_t kWOMMaxBones = 512;
constexpr uint32_t kWOMMaxAnimations = 1024;
constexpr uint32_t kWOMMaxBatches = 4096;
constexpr uint32_t kWOMMaxKeysPerTrack = 10000;
constexpr uint32_t kWOMMaxKeysPerFile = 10000000;

/// 40 bytes in a WOM2 or WOM3 file, in this order. A vertex the file does not give bone data
/// for (WOM1) carries full weight on bone 0.
struct WOMVertex {
    std::array<float, 3> position{};
    std::array<float, 3> normal{};
    std::array<float, 2> texCoord{};
    std::array<uint8_t, 4> boneWeights{255, 0, 0, 0};
    std::array<uint8_t, 4> boneIndices{};
};

struct WOMBone {
    int32_t keyBoneId = 0;
    int16_t parent = -1;  // index into WOMModel::bones, -1 for none
    std::array<float, 3> pivot{};
    uint32_t flags = 0;
};

/// One key of a bone in one animation; `time` is in the units of the animation's duration.
struct WOMKeyframe {
    uint32_t time = 0;
    std::array<float, 3> translation{};
    std::array<float, 4> rotation{0.0f, 0.0f, 0.0f, 1.0f};  // quaternion x, y, z, w
    std::array<float, 3> scale{1.0f, 1.0f, 1.0f};
};

struct WOMAnimation {
    uint32_t id = 0;
    uint32_t duration = 0;
    float movingSpeed = 0.0f;
    /// One key list per bone, in bone order; a list missing at the end counts as empty.
    std::vector<std::vector<WOMKeyframe>> boneTracks;
};

struct WOMBatch {
    uint32_t indexStart = 0;    // first entry of WOMModel::indices
    uint32_t indexCount = 0;
    uint32_t textureIndex = 0;  // into WOMModel::texturePaths
    uint16_t blendMode = 0;
    uint16_t flags = 0;
};

/// A fresh record is the empty model that every failed read or conversion returns.
struct WOMModel {
    std::string name;
    std::vector<WOMVertex> vertices;
    std::vector<uint32_t> indices;  // three per triangle, into `vertices`
    std::vector<std::string> texturePaths;
    std::vector<WOMBone> bones;
    std::vector<WOMAnimation> animations;
    std::vector<WOMBatch> batches;
    float boundRadius = 1.0f;
    std::array<float, 3> boundMin{};
    std::array<float, 3> boundMax{};
    int32_t version = 1;  // the variant the content calls for: 1, 2 or 3
};

/// The variant (1, 2 or 3) that `model` is written as.
inline int32_t womVariantOf(const WOMModel& model) {
    if (!model.batches.empty()) return 3;
    if (!model.bones.empty() && !model.animations.empty()) return 2;
    return 1;
}

}  // namespace varnu

/*
 * Builds WOM model files for tests. The setters only store values, and bytes() writes them in one
 * pass: magic, the three counts, radius and bounds, name, vertices, indices and texture paths.
 * Bones and animations follow when variant_ is 2 or more, and batches when it is 3 or more. Each
 * count defaults to the number of items added; the count setters override it without changing the
 * items written.
 */
#include "tests/support/wom_builder.h"

#include <utility>

#include "tests/support/byte_writer.h"

namespace varnu::test {

namespace {

void putString(ByteWriter& out, const std::string& text) {
    out.u16(static_cast<uint16_t>(text.size())).str(text);
}

}  // namespace

// A variant of 2 gives the magic "WOM2". magic() can replace it without changing variant_, and
// variant_ alone decides which sections are written.
WomBuilder::WomBuilder(int variant) : variant_(variant), magic_("WOM" + std::to_string(variant)) {}

WomBuilder& WomBuilder::magic(const std::string& bytes) {
    magic_ = bytes;
    return *this;
}

WomBuilder& WomBuilder::bounds(float radius, std::array<float, 3> min, std::array<float, 3> max) {
    radius_ = radius;
    min_ = min;
    max_ = max;
    return *this;
}

WomBuilder& WomBuilder::name(const std::string& text) {
    name_ = text;
    return *this;
}

WomBuilder& WomBuilder::vertices(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const auto f = static_cast<float>(i);
        // Vertex i gets position (i, 2i, 3i), normal (0, 0, 1) and texture coordinates (i, 0.5).
        // Vertex 5 is at (5, 10, 15), and its fifth bone byte is 5 % 4 = 1.
        vertex({f, 2 * f, 3 * f, 0, 0, 1, f, 0.5f}, {255, 0, 0, 0, static_cast<uint8_t>(i % 4), 0, 0, 0});
    }
    return *this;
}

WomBuilder& WomBuilder::vertex(std::array<float, 8> values, std::array<uint8_t, 8> bones) {
    vertexValues_.push_back(values);
    vertexBones_.push_back(bones);
    return *this;
}

WomBuilder& WomBuilder::indices(std::vector<uint32_t> values) {
    // Replaces any earlier list, while vertex() and texture() append.
    indices_ = std::move(values);
    return *this;
}

WomBuilder& WomBuilder::texture(const std::string& path) {
    textures_.push_back(path);
    return *this;
}

WomBuilder& WomBuilder::bone(int32_t keyBoneId, int16_t parent, std::array<float, 3> pivot, uint32_t flags) {
    ByteWriter out;
    // 22 bytes per bone, kept encoded until bytes() writes them.
    out.i32(keyBoneId).i16(parent).f32(pivot[0]).f32(pivot[1]).f32(pivot[2]).u32(flags);
    bones_.push_back(out.take());
    return *this;
}

WomBuilder& WomBuilder::animation(uint32_t id, uint32_t duration, float movingSpeed,
                                  std::vector<std::vector<WomKeyFixture>> tracks) {
    animations_.push_back({id, duration, movingSpeed, std::move(tracks)});
    return *this;
}

WomBuilder& WomBuilder::batch(uint32_t indexStart, uint32_t indexCount, uint32_t textureIndex, uint16_t blendMode,
                              uint16_t flags) {
    ByteWriter out;
    // 16 bytes per batch.
    out.u32(indexStart).u32(indexCount).u32(textureIndex).u16(blendMode).u16(flags);
    batches_.push_back(out.take());
    return *this;
}

WomBuilder& WomBuilder::headerCounts(uint32_t vertices, uint32_t indices, uint32_t textures) {
    headerCounts_ = std::array<uint32_t, 3>{vertices, indices, textures};
    return *this;
}

WomBuilder& WomBuilder::boneCount(uint32_t count) {
    boneCount_ = count;
    return *this;
}

WomBuilder& WomBuilder::animationCount(uint32_t count) {
    animationCount_ = count;
    return *this;
}

WomBuilder& WomBuilder::batchCount(uint32_t count) {
    batchCount_ = count;
    return *this;
}

std::vector<WomKeyFixture> WomBuilder::keys(uint32_t count) {
    std::vector<WomKeyFixture> keys(count);
    for (uint32_t i = 0; i < count; ++i) {
        // Key i is at time i with translation (i, 0, 0); its rotation and scale stay at
        // WomKeyFixture's defaults.
        keys[i].time = i;
        keys[i].translation = {static_cast<float>(i), 0, 0};
    }
    return keys;
}

std::vector<uint8_t> WomBuilder::bytes() const {
    ByteWriter out;
    // headerCounts() replaces all three counts together; otherwise they are the sizes of the
    // vertex, index and texture lists.
    const std::array<uint32_t, 3> counts = headerCounts_.value_or(std::array<uint32_t, 3>{
        static_cast<uint32_t>(vertexValues_.size()), static_cast<uint32_t>(indices_.size()),
        static_cast<uint32_t>(textures_.size())});
    out.str(magic_).u32(counts[0]).u32(counts[1]).u32(counts[2]);
    out.f32(radius_).f32(min_[0]).f32(min_[1]).f32(min_[2]).f32(max_[0]).f32(max_[1]).f32(max_[2]);
    putString(out, name_);
    for (size_t i = 0; i < vertexValues_.size(); ++i) {
        for (const float value : vertexValues_[i]) out.f32(value);
        // The eight bone bytes are stored for every vertex but written only from variant 2 on.
        if (variant_ >= 2) out.bytes(vertexBones_[i].data(), 8);
    }
    for (const uint32_t index : indices_) out.u32(index);
    for (const std::string& path : textures_) putString(out, path);
    if (variant_ >= 2) {
        out.u32(boneCount_.value_or(static_cast<uint32_t>(bones_.size())));
        for (const auto& bone : bones_) out.bytes(bone);
        out.u32(animationCount_.value_or(static_cast<uint32_t>(animations_.size())));
        for (const Animation& animation : animations_) {
            out.u32(animation.id).u32(animation.duration).f32(animation.movingSpeed);
            // Each track gets its key count, but no count of tracks comes before them, so the
            // number of tracks written comes only from what the caller passed.
            for (const auto& track : animation.tracks) {
                out.u32(static_cast<uint32_t>(track.size()));
                for (const WomKeyFixture& key : track) {
                    out.u32(key.time);
                    for (const float v : key.translation) out.f32(v);
                    for (const float v : key.rotation) out.f32(v);
                    for (const float v : key.scale) out.f32(v);
                }
            }
        }
    }
    if (variant_ >= 3) {
        out.u32(batchCount_.value_or(static_cast<uint32_t>(batches_.size())));
        for (const auto& batch : batches_) out.bytes(batch);
    }
    return out.take();
}

}  // namespace varnu::test

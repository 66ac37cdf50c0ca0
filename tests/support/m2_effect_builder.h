#pragma once

// The effect records of M2 model files, for tests: colours, texture transforms, attachments,
// cameras, particle and ribbon emitters, in either form. Track fields take header bytes from
// M2Builder::track, laterTrack, vanillaTrack or lifetimeTrack; an empty one is written as a
// header of zeros. Place the records with M2Builder::records:
//
//   M2Builder b(264);
//   M2AttachmentFixture hand;
//   hand.bone = 3;
//   b.records(M2Header::kAttachments, {m2AttachmentRecord(hand, b.vanilla())});

#include <array>
#include <cstdint>
#include <vector>

namespace varnu::test {

using TrackBytes = std::vector<uint8_t>;

/// A colour record (40 bytes, vanilla 56): the colour track, then the alpha track.
struct M2ColorFixture {
    TrackBytes color;
    TrackBytes alpha;
};

/// A texture transform record (60 bytes, vanilla 84).
struct M2TextureTransformFixture {
    TrackBytes translation;
    TrackBytes rotation;
    TrackBytes scale;
};

/// An attachment record (40 bytes, vanilla 48).
struct M2AttachmentFixture {
    uint32_t id = 0;
    uint16_t bone = 0;
    std::array<float, 3> position{};
};

/// A camera record (100 bytes, vanilla 124); the bytes between the fields are filled with 0xEE.
struct M2CameraFixture {
    uint32_t type = 0;
    float fieldOfView = 0.0f;
    float farClip = 0.0f;
    float nearClip = 0.0f;
    std::array<float, 3> position{};
    std::array<float, 3> target{};
};

/// A particle emitter record (476 bytes, vanilla 504).
struct M2ParticleFixture {
    int32_t id = 0;
    uint32_t flags = 0;
    std::array<float, 3> position{};
    uint16_t bone = 0;
    uint16_t texture = 0;
    uint8_t blendingType = 0;
    uint8_t emitterType = 0;
    int16_t textureTileRotation = 0;
    uint16_t textureRows = 0;
    uint16_t textureCols = 0;
    /// Float tracks in record order: emission speed, speed variation, vertical range, horizontal
    /// range, gravity, lifespan, emission rate, emission area length and width, z source.
    std::array<TrackBytes, 10> floatTracks;
    // Later form: lifetime track headers.
    TrackBytes color;
    TrackBytes alpha;
    TrackBytes scale;
    // Vanilla form: the three keys of the lifetime tracks.
    float midpoint = 0.5f;
    std::array<uint32_t, 3> colorWords{};  // alpha in the top byte, then red, green, blue
    std::array<float, 3> scales{1.0f, 1.0f, 1.0f};
};

/// A ribbon emitter record (172 bytes, later form only).
struct M2RibbonFixture {
    int32_t id = 0;
    uint32_t bone = 0;
    std::array<float, 3> position{};
    uint32_t textureCount = 0;
    uint32_t textureOffset = 0;
    uint32_t materialCount = 0;
    uint32_t materialOffset = 0;
    TrackBytes color;
    TrackBytes alpha;
    TrackBytes heightAbove;
    TrackBytes heightBelow;
    float edgesPerSecond = 15.0f;
    float edgeLifetime = 0.5f;
    float gravity = 0.0f;
    uint16_t textureRows = 1;
    uint16_t textureCols = 1;
    TrackBytes visibility;
};

std::vector<uint8_t> m2ColorRecord(const M2ColorFixture& color, bool vanilla);
std::vector<uint8_t> m2TextureTransformRecord(const M2TextureTransformFixture& transform, bool vanilla);
std::vector<uint8_t> m2AttachmentRecord(const M2AttachmentFixture& attachment, bool vanilla);
std::vector<uint8_t> m2CameraRecord(const M2CameraFixture& camera, bool vanilla);
std::vector<uint8_t> m2ParticleRecord(const M2ParticleFixture& emitter, bool vanilla);
std::vector<uint8_t> m2RibbonRecord(const M2RibbonFixture& ribbon);

}  // namespace varnu::test

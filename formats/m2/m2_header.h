#pragma once

// The header of an M2 model file (magic "MD20", little-endian), held in the later layout of
// 304 bytes. A vanilla header (versions up to 263, 324 bytes) is rewritten into that layout, so
// every later step reads one layout and asks the version only where the records differ.
//
// Later layout (offsets of count/offset pairs unless said otherwise):
//   0x00 magic    0x04 version u32    0x08 name     0x10 global flags u32   0x14 global sequences
//   0x1C sequences  0x24 sequence lookup  0x2C bones  0x34 key bone lookup  0x3C vertices
//   0x44 view count u32  0x48 colours  0x50 textures  0x58 transparency  0x60 texture transforms
//   0x68 replaceable texture lookup  0x70 materials  0x78 bone lookup  0x80 texture lookup
//   0x88 texture unit lookup  0x90 transparency lookup  0x98 texture-transform lookup
//   0xA0 bounding box float[6]  0xB8 bounding radius  0xBC collision box float[6]
//   0xD4 collision radius  0xD8 collision triangles  0xE0 collision vertices  0xE8 collision
//   normals  0xF0 attachments  0xF8 attachment lookup  0x100 events  0x108 lights  0x110 cameras
//   0x118 camera lookup  0x120 ribbon emitters  0x128 particle emitters
//
// Vanilla header into later layout:
//   0x00..0x2B -> 0x00..0x2B    0x2C..0x33 skipped          0x34..0x4F -> 0x2C..0x47
//   0x50..0x53 view offset, kept aside (the later layout has no slot for it)
//   0x54..0x6B -> 0x48..0x5F    0x6C..0x73 -> 0x60..0x67    0x74..0x7B -> 0x68..0x6F
//   0x7C..0x83 skipped          0x84..0x143 -> 0x70..0x12F
// A vanilla field is taken only when the buffer holds it whole (4 bytes at a time; the 56 bytes
// of both boxes and radii from vanilla 0xB4 only all together); what is missing stays 0.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/m2/m2_reading.h"

namespace varnu {

/// The first vanilla version with 112-byte bones, packed rotations and 48-byte submeshes.
constexpr uint32_t kM2LateVanillaVersion = 260;

enum class M2HeaderStatus { Ok, TooSmall, BadMagic, TooSmallForLater };

class M2Header {
public:
    static constexpr size_t kSize = 304;
    static constexpr size_t kMinFileSize = 60;
    static constexpr uint32_t kLastVanillaVersion = 263;

    static constexpr uint32_t kVersion = 0x04;
    static constexpr uint32_t kName = 0x08;
    static constexpr uint32_t kGlobalFlags = 0x10;
    static constexpr uint32_t kGlobalSequences = 0x14;
    static constexpr uint32_t kSequences = 0x1C;
    static constexpr uint32_t kBones = 0x2C;
    static constexpr uint32_t kVertices = 0x3C;
    static constexpr uint32_t kViewCount = 0x44;
    static constexpr uint32_t kColors = 0x48;
    static constexpr uint32_t kTextures = 0x50;
    static constexpr uint32_t kTransparency = 0x58;
    static constexpr uint32_t kTextureTransforms = 0x60;
    static constexpr uint32_t kMaterials = 0x70;
    static constexpr uint32_t kBoneLookup = 0x78;
    static constexpr uint32_t kTextureLookup = 0x80;
    static constexpr uint32_t kTransparencyLookup = 0x90;
    static constexpr uint32_t kTextureTransformLookup = 0x98;
    static constexpr uint32_t kCollisionBox = 0xBC;
    static constexpr uint32_t kCollisionRadius = 0xD4;
    static constexpr uint32_t kCollisionTriangles = 0xD8;
    static constexpr uint32_t kCollisionVertices = 0xE0;
    static constexpr uint32_t kCollisionNormals = 0xE8;
    static constexpr uint32_t kAttachments = 0xF0;
    static constexpr uint32_t kAttachmentLookup = 0xF8;
    static constexpr uint32_t kEvents = 0x100;
    static constexpr uint32_t kCameras = 0x110;
    static constexpr uint32_t kRibbonEmitters = 0x120;
    static constexpr uint32_t kParticleEmitters = 0x128;

    /// Reads the header of `data`. Anything but Ok leaves the header unusable: fewer than 60
    /// bytes, a magic other than "MD20", or a later version with fewer than 304 bytes.
    M2HeaderStatus parse(const std::vector<uint8_t>& data);

    uint32_t version() const { return u32(kVersion); }
    bool vanilla() const { return version() <= kLastVanillaVersion; }
    /// The vanilla header's offset of its views; 0 for the later form.
    uint32_t viewOffset() const { return viewOffset_; }

    uint32_t u32(uint32_t at) const { return fields().u32(at); }
    float f32(uint32_t at) const { return fields().f32(at); }
    M2Vec3 vec3(uint32_t at) const { return fields().vec3(at); }
    M2ArrayRef pair(uint32_t at) const { return fields().pair(at); }

private:
    M2Fields fields() const { return M2Fields(block_); }
    void rewriteVanilla(const std::vector<uint8_t>& data);

    std::array<uint8_t, kSize> block_{};
    uint32_t viewOffset_ = 0;
};

}  // namespace varnu

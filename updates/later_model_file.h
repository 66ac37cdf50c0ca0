#pragma once

// A later client's model file as the model import reads it. Two forms (little-endian):
//   - "MD20": the model block is the whole file;
//   - "MD21": a run of chunks, each a 4-byte tag (as read), a u32 data size and the data; the
//     chunk "MD21" holds the model block, "SFID" the u32 file data ids of the skins in skin
//     order, "AFID" 8-byte entries (u16 animation id, u16 sub-animation id, u32 file data id of
//     the .anim file, 0 for none). In a probe the block's header starts 8 bytes in, right after
//     the first chunk's tag and size.
//
// Model block header fields read here (offsets from the block's start):
//   0x00 "MD20"  0x04 version u32  0x1C sequence count u32  0x20 sequence table offset u32
//   0x3C vertex count u32  0x54 texture table offset u32  0x120 ribbon emitter count u32
//   0x128 particle emitter count u32

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnu::assets {

/// The smallest model block the import takes: its header reaches the particle emitter count.
constexpr size_t kMinLaterModelBytes = 300;

/// What the first bytes of a later model tell.
struct LaterModelProbe {
    uint32_t vertexCount = 0;
    uint32_t ribbonEmitters = 0;
    uint32_t particleEmitters = 0;
};

/// Reads the header counts from the first bytes of a later model file. False when they are
/// fewer than 8, of neither form, or too few for the header (300 bytes from its start).
bool probeLaterModel(const std::vector<uint8_t>& probe, LaterModelProbe& out);

/// One "AFID" entry.
struct AnimationFileId {
    uint16_t animationId = 0;
    uint16_t subAnimationId = 0;
    uint32_t fileDataId = 0;
};

/// A later model file read whole.
struct LaterModelFile {
    std::vector<uint8_t> model;                   // the "MD20" block
    std::vector<uint32_t> skinFileIds;            // "SFID", skin 0 first
    std::vector<AnimationFileId> animationFiles;  // "AFID", in file order
};

/// Takes a whole later model file apart. False when it is shorter than 8 bytes, of neither
/// form, an "MD21" file without a usable "MD21" chunk (missing, empty or passing the end), or
/// its model block is shorter than 300 bytes. A chunk tag met twice counts as its last
/// occurrence; the walk ends at a chunk of size 0 or when fewer than 8 bytes follow.
bool readLaterModelFile(const std::vector<uint8_t>& file, LaterModelFile& out);

}  // namespace varnu::assets

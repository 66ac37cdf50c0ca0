#pragma once

// The few fields of a model file that the foliage scan needs, read straight from the file's
// bytes without the model reader: the scan walks every model of an extraction and wants neither
// the whole model nor the reader's checks (the magic is not tested).
//
// All little-endian, offsets from the start of the file. The version (u32 at 4) picks the layout:
//
//   field                          version 264 and above   version 263 and below
//   vertex count u32               0x3C                    0x44
//   texture count u32              0x50                    0x5C
//   texture table offset u32       0x54                    0x60
//   collision box minimum 3 x f32  0xBC                    0xD0
//   collision box maximum 3 x f32  0xC8                    0xDC
//   bytes the file must hold       212                     232  (through the end of the box)
//
// A texture-table entry is 16 bytes in both layouts: type u32, flags u32 (neither read), name
// length u32, name offset u32 (from the start of the file).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varnu::assets {

/// Bytes that hold every header field the scan reads, in either layout.
constexpr size_t kFoliageHeaderBytes = 232;
/// Tables of more textures than this are taken for damage and give no names.
constexpr uint32_t kFoliageMaxTextures = 256;

struct FoliageModelHeader {
    uint32_t version = 0;
    uint32_t vertexCount = 0;
    std::array<float, 3> boxMin{};
    std::array<float, 3> boxMax{};
    uint32_t textureCount = 0;
    uint32_t textureTableOffset = 0;
};

/// Reads the header fields of a model held in `size` bytes at `data` (the whole file, or at least
/// its first kFoliageHeaderBytes). False when the bytes are fewer than 8 or fewer than the
/// version's layout needs.
bool readFoliageModelHeader(const uint8_t* data, size_t size, FoliageModelHeader& out);

/// The texture names of the whole model file in `size` bytes at `data`, in table order, as
/// stored: each cut at its first zero byte, empty ones left out. Entries are taken while they lie
/// wholly inside the file; a name that does not is skipped. No names when the header cannot be
/// read or the texture count is 0 or above kFoliageMaxTextures.
std::vector<std::string> readFoliageTextureNames(const uint8_t* data, size_t size);

}  // namespace varnu::assets

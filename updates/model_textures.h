#pragma once

// Small readers of a model's texture table and of which textures its skin draws, shared by the
// earlier-import clean-up and the model import. They take an "MD20" block (the whole .m2 of the
// game, or the payload of a later client's "MD21" container) and a .skin file as bytes, check
// every offset against the buffer, and never fail: a short or odd buffer gives an empty or a
// fixed answer.
//
// Layouts read (little-endian, offsets from the start of the buffer):
//   model:  0x50 texture count u32, 0x54 texture table offset u32,
//           0x80 texture lookup count u32, 0x84 texture lookup offset u32
//   texture entry (16 bytes): +0 type u32 (0 a plain texture with a file name; 11, 12, 13 the
//           creature skin slots that display rows fill), +4 flags, +8 name length, +12 name offset
//   texture lookup: u16 entries, each a texture entry index
//   skin:   "SKIN" at 0, 0x24 batch count u32, 0x28 batch table offset u32
//   batch (24 bytes): +0x0E texture count u16, +0x10 first texture lookup index u16; the batch
//           draws the entries the lookup holds at first .. first + count - 1

#include <cstdint>
#include <string>
#include <vector>

namespace varnu::assets {

/// The largest texture count a model is read with; a larger one marks a damaged header.
constexpr uint32_t kMaxModelTextures = 512;

/// The file names of the model's plain texture entries in table order, each cut at its first
/// zero byte and kept as stored. `named` receives the entry index of each name; `unnamed`, when
/// given, the indices of the plain entries without a usable name. Both are emptied first.
std::vector<std::string> readTextureNames(const std::vector<uint8_t>& model, std::vector<uint64_t>* unnamed,
                                          std::vector<uint64_t>& named);

/// Whether some batch of the skin draws one of the texture entries `indices`. False for an empty
/// list; true when the skin is not a skin file (shorter than 44 bytes or without "SKIN") or the
/// model is shorter than 136 bytes, as nothing can then be ruled out.
bool skinDrawsTexture(const std::vector<uint8_t>& skin, const std::vector<uint8_t>& model,
                      const std::vector<uint64_t>& indices);

/// Sets the name length and name offset of texture entry `index` to zero, so the entry names no
/// file; the model keeps its size. False, changing nothing, when the entry does not lie inside.
bool clearTextureName(std::vector<uint8_t>& model, uint64_t index);

/// The distinct creature skin slots (0, 1, 2 for texture types 11, 12, 13) that the skin draws,
/// in the texture table's order of the first drawn entry of each.
std::vector<int32_t> creatureSkinSlots(const std::vector<uint8_t>& skin, const std::vector<uint8_t>& model);

}  // namespace varnu::assets

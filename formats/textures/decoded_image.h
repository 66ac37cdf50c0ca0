#pragma once

// The picture every texture reader returns: either the first level decoded to RGBA8 pixels, or
// the block-compressed levels as they stand in the file. BLP and DDS readers both fill it.

#include <cstdint>
#include <vector>

namespace varnu {

/// The container a picture came from. Pictures read from DDS files carry BLP2.
enum class BLPVersion : int32_t { Unknown = 0, BLP0 = 1, BLP1 = 2, BLP2 = 3 };

/// How the pixels are stored in the file.
enum class TextureFormat : int32_t { None = 0, Palette = 1, DXT1 = 2, DXT3 = 3, DXT5 = 4, ARGB8888 = 5 };

/// "Unknown", "BLP0", "BLP1" or "BLP2"; any other value is "Unknown".
const char* blpVersionName(BLPVersion version);
/// "None", "Palette", "DXT1", "DXT3", "DXT5" or "ARGB8888"; any other value is "Unknown".
const char* textureFormatName(TextureFormat format);

/// A texture in memory. A default-constructed record is the empty image that every refusal
/// returns: width and height 0, no pixels, no levels. A caller recognises a failure by width 0
/// or, when it asked for pixels, by an empty `rgba`.
struct DecodedImage {
    int32_t width = 0;      // pixels across the first level
    int32_t height = 0;     // pixels down the first level
    uint32_t channels = 4;  // bytes per pixel of `rgba`
    // Decoded: 16 when the BLP header announces a mip chain, else 1 (only level 0 is decoded).
    // Kept compressed: the number of entries in `mips`.
    uint32_t mipCount = 1;
    BLPVersion version = BLPVersion::Unknown;
    TextureFormat format = TextureFormat::None;
    // The first level, width x height pixels from the top row, bytes red, green, blue, alpha;
    // empty when the levels are kept compressed.
    std::vector<uint8_t> rgba;
    // The compressed levels as copied from the file, largest first; empty when `rgba` is filled.
    std::vector<std::vector<uint8_t>> mips;

    /// The first compressed level (DXT1, DXT3 or DXT5) decoded to width x height RGBA pixels;
    /// empty when there are no levels, a side is not positive, or the format is not DXT.
    std::vector<uint8_t> decompress() const;

    /// True when some texel is not fully opaque. Looks at `rgba`, or at the whole blocks of the
    /// first level when the levels are kept compressed.
    bool hasAlpha() const;

    /// True when the picture has transparency and its (nearly) transparent texels, at least 64
    /// of them, carry dark colour (mean luma below 20). A DXT1 picture with punch-through texels
    /// always answers true, since those decode to black.
    bool transparentTexelsAreDark() const;

    /// The mean colour (0..1 per channel) of the opaque texels and their share of the samples.
    /// Leaves colour 1, 1, 1 and coverage 0 when nothing opaque is found. Bounded work: large
    /// decoded pictures are sampled, compressed chains are measured on a level of at most 64 x 64
    /// texels when they have one.
    void averageOpaqueColour(float& red, float& green, float& blue, float& coverage) const;
};

}  // namespace varnu

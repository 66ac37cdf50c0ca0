/*
 * Reads a DDS texture whose pixels are DXT1, DXT3 or DXT5 blocks and copies its mip levels, still
 * compressed and largest first, into a DecodedImage. The format is named either by the legacy
 * FourCC or by a DXGI code in the DX10 extension. The header is checked before any level is
 * touched. Each level's length comes from dxtDataSize for its halved sides, and a level is copied
 * only when the buffer holds it. Every refusal logs one Warn line and returns the empty image;
 * nothing is decoded to RGBA here.
 */
#include "formats/textures/dds_loader.h"

#include <string>

#include "core/byte_reader.h"
#include "core/log_line.h"
#include "formats/textures/dxt_decoder.h"

namespace varnu {

namespace {

constexpr size_t kDdsHeaderBytes = 128;  // magic and the 124-byte header
constexpr size_t kDx10HeaderEnd = 148;   // the 20-byte DX10 extension follows
constexpr uint32_t kDdsHeaderSize = 124;
// This bit of the pixel-format flags, read at byte 80, says that the FourCC at byte 84 names the
// format.
constexpr uint32_t kFourCcFlag = 0x4;

// DXGI formats of the BC1, BC2 and BC3 families (each with its sRGB variant, read alike).
constexpr uint32_t kDxgiBc1 = 71, kDxgiBc1Srgb = 72;
constexpr uint32_t kDxgiBc2 = 74, kDxgiBc2Srgb = 75;
constexpr uint32_t kDxgiBc3 = 77, kDxgiBc3Srgb = 78;

template <typename... Parts>
DecodedImage refuse(const Parts&... parts) {
    logLine(LogLevel::Warn, parts...);
    return DecodedImage{};
}

bool fourCcIs(const uint8_t* p, const char (&code)[5]) {
    return loadU32LE(p) == loadU32LE(reinterpret_cast<const uint8_t*>(code));
}

TextureFormat formatOfFourCc(const uint8_t* p) {
    // Any other FourCC, "DX10" included, maps to None; load looks for DX10 separately.
    if (fourCcIs(p, "DXT1")) return TextureFormat::DXT1;
    if (fourCcIs(p, "DXT3")) return TextureFormat::DXT3;
    if (fourCcIs(p, "DXT5")) return TextureFormat::DXT5;
    return TextureFormat::None;
}

TextureFormat formatOfDxgi(uint32_t dxgi) {
    switch (dxgi) {
        case kDxgiBc1:
        case kDxgiBc1Srgb: return TextureFormat::DXT1;
        case kDxgiBc2:
        case kDxgiBc2Srgb: return TextureFormat::DXT3;
        case kDxgiBc3:
        case kDxgiBc3Srgb: return TextureFormat::DXT5;
        default: return TextureFormat::None;
    }
}

// The FourCC as it may be shown in a log line: unprintable bytes become "?".
std::string printableFourCc(const uint8_t* p) {
    std::string text;
    // This keeps the log line printable when the FourCC is garbage. For example, the bytes 'A',
    // 'B', 0x01, 'C' print as "AB?C".
    for (int i = 0; i < 4; ++i) text += (p[i] >= 0x20 && p[i] <= 0x7E) ? char(p[i]) : '?';
    return text;
}

// A zero side describes no blocks, and the upper limit bounds the sides before dxtDataSize
// multiplies them.
bool sideInRange(uint32_t side) { return side >= 1 && side <= DDSLoader::kMaxSide; }

}  // namespace

DecodedImage DDSLoader::load(const std::vector<uint8_t>& data) {
    // 128 bytes cover the magic and the whole legacy header, so every fixed-offset read below
    // stays in bounds.
    if (data.size() < kDdsHeaderBytes) return refuse("DDS too small: ", data.size(), " bytes");
    const uint8_t* bytes = data.data();
    // Requiring the size field to equal 124 rejects files whose header has another layout.
    if (!fourCcIs(bytes, "DDS ") || loadU32LE(bytes + 4) != kDdsHeaderSize) return refuse("DDS header not recognised");
    const uint32_t height = loadU32LE(bytes + 12);
    const uint32_t width = loadU32LE(bytes + 16);
    const uint32_t mipMapCount = loadU32LE(bytes + 28);
    const uint32_t pixelFlags = loadU32LE(bytes + 80);
    const uint8_t* fourCc = bytes + 84;
    if (!sideInRange(width) || !sideInRange(height)) {
        return refuse("DDS dimensions out of range: ", int32_t(width), "x", int32_t(height));
    }
    // Uncompressed files are refused here, before the FourCC is even looked at.
    if ((pixelFlags & kFourCcFlag) == 0) return refuse("DDS is not block compressed; use a .png sidecar instead");

    TextureFormat format = formatOfFourCc(fourCc);
    uint64_t offset = kDdsHeaderBytes;
    if (fourCcIs(fourCc, "DX10")) {
        if (data.size() < kDx10HeaderEnd) return refuse("DDS claims a DX10 header but is too small to hold one");
        // The DXGI code is the first word of the DX10 extension, which starts right after the
        // 128-byte header.
        const uint32_t dxgi = loadU32LE(bytes + kDdsHeaderBytes);
        format = formatOfDxgi(dxgi);
        if (format == TextureFormat::None) return refuse("DDS DXGI format ", dxgi, " is not BC1/BC2/BC3");
        // Level data then begins after the 20-byte extension, at byte 148.
        offset = kDx10HeaderEnd;
    } else if (format == TextureFormat::None) {
        return refuse("DDS format '", printableFourCc(fourCc), "' is not DXT1/DXT3/DXT5");
    }

    // Nothing is reserved from the count: each level is checked against the buffer before it is
    // copied, so a count far beyond the file only reads what the file holds.
    const uint32_t levels = mipMapCount == 0 ? 1 : mipMapCount;
    DecodedImage image;
    uint32_t w = width;
    uint32_t h = height;
    for (uint32_t k = 0; k < levels; ++k) {
        const uint64_t length = dxtDataSize(format, int32_t(w), int32_t(h));
        if (!rangeFits(offset, length, 1, data.size())) {
            // A missing level 0 refuses the whole file. A missing later level only ends the chain,
            // and the levels already copied are kept.
            if (k == 0) {
                return refuse("DDS is shorter than its own level 0 (", int32_t(width), "x", int32_t(height), ")");
            }
            logLine(LogLevel::Warn, "DDS mip chain ends at level ", k, " of ", levels,
                    "; the rest of the file is missing");
            break;
        }
        image.mips.emplace_back(bytes + offset, bytes + offset + length);
        // Levels lie back to back, so the next one starts exactly where this one ended.
        offset += length;
        // Sides halve but never go below 1: 8 x 2 goes to 4 x 1, then 2 x 1, then 1 x 1.
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    image.width = int32_t(width);
    image.height = int32_t(height);
    image.mipCount = uint32_t(image.mips.size());
    // DDS has no version tag of its own, so the image takes BLP2's, the same tag BLP2 files carry
    // when their DXT levels are kept.
    image.version = BLPVersion::BLP2;
    image.format = format;
    return image;
}

}  // namespace varnu

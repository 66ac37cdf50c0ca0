#include "formats/textures/blp_loader.h"

#include <array>
#include <string>

#include "core/byte_reader.h"
#include "core/log_line.h"
#include "formats/textures/dxt_decoder.h"

namespace varnu {

namespace {

constexpr size_t kMinBlpBytes = 8;  // magic and the first header word
constexpr size_t kBlp1HeaderBytes = 1180;
constexpr size_t kBlp1SharedHeaderBytes = 156;  // magic to the mip tables, in both BLP1 forms
constexpr size_t kBlp2HeaderBytes = 1172;
constexpr uint32_t kMaxSide = 4096;         // the largest texture the game uses
constexpr size_t kMipSlots = 16;            // the header's fixed mip tables
constexpr size_t kBlp1PaletteOffset = 156;  // 256 entries of 4 bytes
constexpr size_t kBlp2PaletteOffset = 148;

// BLP2 `compression` values and the DXT variants `alphaEncoding` selects.
constexpr uint8_t kBlp2Palette = 1;
constexpr uint8_t kBlp2Dxt = 2;
constexpr uint8_t kAlphaEncodingDxt3 = 1;
constexpr uint8_t kAlphaEncodingDxt5 = 7;

// BLP1 `compression` values.
constexpr uint32_t kBlp1Jpeg = 0;
constexpr uint32_t kBlp1Palette = 1;

// The two mip tables both versions share: offsets from the start of the file, and lengths.
struct MipTable {
    std::array<uint32_t, kMipSlots> offsets{};
    std::array<uint32_t, kMipSlots> sizes{};
};

template <typename... Parts>
DecodedImage refuse(LogLevel level, const Parts&... parts) {
    logLine(level, parts...);
    return DecodedImage{};
}

bool magicIs(const uint8_t* data, const char (&magic)[5]) {
    return loadU32LE(data) == loadU32LE(reinterpret_cast<const uint8_t*>(magic));
}

// The caller has checked that the header's bytes are there.
MipTable readMipTable(ByteReader reader) {
    MipTable table;
    for (uint32_t& offset : table.offsets) reader.readU32(offset);
    for (uint32_t& size : table.sizes) reader.readU32(size);
    return table;
}

bool levelFits(const MipTable& mips, size_t level, size_t fileSize) {
    return rangeFits(mips.offsets[level], mips.sizes[level], 1, fileSize);
}

bool sideInRange(uint32_t side) { return side >= 1 && side <= kMaxSide; }

std::vector<uint8_t> zeroedPixels(uint32_t width, uint32_t height) {
    return std::vector<uint8_t>(size_t(width) * height * 4, 0);
}

DecodedImage decodedImage(uint32_t width, uint32_t height, bool hasMips, BLPVersion version, TextureFormat format,
                          std::vector<uint8_t> rgba) {
    DecodedImage image;
    image.width = int32_t(width);
    image.height = int32_t(height);
    image.mipCount = hasMips ? 16 : 1;
    image.version = version;
    image.format = format;
    image.rgba = std::move(rgba);
    return image;
}

// The BLP2 fields that decide how the pixels are stored.
struct Blp2Header {
    uint8_t compression = 0;
    uint8_t alphaDepth = 0;
    uint8_t alphaEncoding = 0;
    uint8_t hasMips = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    MipTable mips;
};

Blp2Header readBlp2Header(const uint8_t* data, size_t size) {
    ByteReader reader(data, size);
    Blp2Header header;
    reader.seek(8);
    reader.readU8(header.compression);
    reader.readU8(header.alphaDepth);
    reader.readU8(header.alphaEncoding);
    reader.readU8(header.hasMips);
    reader.readU32(header.width);
    reader.readU32(header.height);
    header.mips = readMipTable(reader);
    return header;
}

TextureFormat blp2Format(const Blp2Header& header) {
    if (header.compression == kBlp2Palette) return TextureFormat::Palette;
    if (header.compression != kBlp2Dxt) return TextureFormat::ARGB8888;
    if (header.alphaDepth == 0) return TextureFormat::DXT1;
    if (header.alphaEncoding == kAlphaEncodingDxt3) return TextureFormat::DXT3;
    if (header.alphaEncoding == kAlphaEncodingDxt5) return TextureFormat::DXT5;
    return TextureFormat::DXT1;
}

// Copies the DXT levels as they stand, largest first, until a level is empty, runs past the
// file, or the 1 x 1 level has been kept. Level sizes alone decide how many levels there are.
DecodedImage keepDxtLevels(const uint8_t* data, size_t size, const Blp2Header& header, TextureFormat format) {
    DecodedImage image;
    uint32_t w = header.width;
    uint32_t h = header.height;
    for (size_t i = 0; i < kMipSlots; ++i) {
        if (header.mips.sizes[i] == 0) break;
        if (!levelFits(header.mips, i, size)) {
            logLine(LogLevel::Warn, "BLP2 mip ", i, " runs past the file - keeping ", image.mips.size(), " level(s)");
            break;
        }
        const uint8_t* level = data + header.mips.offsets[i];
        image.mips.emplace_back(level, level + header.mips.sizes[i]);
        if (w == 1 && h == 1) break;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    if (image.mips.empty()) return refuse(LogLevel::Error, "BLP2 has no readable mip levels");
    image.width = int32_t(header.width);
    image.height = int32_t(header.height);
    image.mipCount = uint32_t(image.mips.size());
    image.version = BLPVersion::BLP2;
    image.format = format;
    return image;
}

// Uncompressed pixels stand blue, green, red, alpha in the file.
std::vector<uint8_t> reorderBgra(const uint8_t* src, uint32_t width, uint32_t height) {
    std::vector<uint8_t> rgba = zeroedPixels(width, height);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = src[i + 2];
        rgba[i + 1] = src[i + 1];
        rgba[i + 2] = src[i];
        rgba[i + 3] = src[i + 3];
    }
    return rgba;
}

}  // namespace

DecodedImage BLPLoader::load(const std::vector<uint8_t>& data, bool keepCompressed) {
    if (data.size() < kMinBlpBytes) return refuse(LogLevel::Error, "BLP data too small");
    const uint8_t* bytes = data.data();
    if (magicIs(bytes, "BLP1")) return loadBLP1(bytes, data.size());
    if (magicIs(bytes, "BLP2")) return loadBLP2(bytes, data.size(), keepCompressed);
    if (magicIs(bytes, "BLP0")) return refuse(LogLevel::Warn, "BLP0 format not fully supported");
    return refuse(LogLevel::Error, "Invalid BLP magic: ", std::string(reinterpret_cast<const char*>(bytes), 4));
}

DecodedImage BLPLoader::loadBLP1(const uint8_t* data, size_t size) {
    if (!data || size < kBlp1HeaderBytes) {
        // A JPEG picture keeps its own, shorter header where the palette would stand: tell it
        // apart by its compression field before the palette form's header size is required.
        if (data && size >= kBlp1SharedHeaderBytes && loadU32LE(data + 4) == kBlp1Jpeg) {
            return refuse(LogLevel::Warn, "BLP1 JPEG compression not supported");
        }
        return refuse(LogLevel::Error, "BLP1 data too small for header");
    }
    ByteReader reader(data, size);
    uint32_t compression = 0, alphaDepth = 0, width = 0, height = 0, hasMips = 0;
    reader.seek(4);
    reader.readU32(compression);
    reader.readU32(alphaDepth);
    reader.readU32(width);
    reader.readU32(height);
    reader.skip(4);
    reader.readU32(hasMips);
    const MipTable mips = readMipTable(reader);
    const uint8_t* palette = data + kBlp1PaletteOffset;

    if (compression == kBlp1Jpeg) return refuse(LogLevel::Warn, "BLP1 JPEG compression not supported");
    if (compression != kBlp1Palette) return refuse(LogLevel::Warn, "BLP1 unknown compression: ", compression);
    logLine(LogLevel::Debug, "Loading BLP1: ", int32_t(width), "x", int32_t(height), " ", "Palette",
            " alpha=", alphaDepth);
    if (!levelFits(mips, 0, size)) {
        return refuse(LogLevel::Error, "BLP1 mipmap data out of bounds (offset=", mips.offsets[0],
                      " size=", mips.sizes[0], " fileSize=", size, ")");
    }
    if (!sideInRange(width) || !sideInRange(height)) {
        return refuse(LogLevel::Error, "BLP1 dimensions out of range: ", int32_t(width), "x", int32_t(height));
    }
    // A level shorter than its picture decodes as far as it goes; the sides' limit keeps the
    // picture itself within 64 MiB.
    std::vector<uint8_t> rgba = zeroedPixels(width, height);
    decodePalette(data + mips.offsets[0], mips.sizes[0], rgba.data(), palette, int32_t(width), int32_t(height),
                  static_cast<uint8_t>(alphaDepth & 0xFF));
    return decodedImage(width, height, hasMips != 0, BLPVersion::BLP1, TextureFormat::Palette, std::move(rgba));
}

DecodedImage BLPLoader::loadBLP2(const uint8_t* data, size_t size, bool keepCompressed) {
    if (!data || size < kBlp2HeaderBytes) return refuse(LogLevel::Error, "BLP2 data too small for header");
    const Blp2Header header = readBlp2Header(data, size);
    const TextureFormat format = blp2Format(header);
    const DxtDecoder dxtDecoder = dxtDecoderFor(format);
    const bool keep = keepCompressed && dxtDecoder != nullptr;
    logLine(LogLevel::Debug, "Loading BLP2: ", int32_t(header.width), "x", int32_t(header.height), " ",
            textureFormatName(format), " (comp=", header.compression, " alphaDepth=", header.alphaDepth,
            " alphaEnc=", header.alphaEncoding, " mipOfs=", header.mips.offsets[0], " mipSize=", header.mips.sizes[0],
            ")");
    if (!levelFits(header.mips, 0, size)) return refuse(LogLevel::Error, "BLP2 mipmap data out of bounds");
    if (!sideInRange(header.width) || !sideInRange(header.height)) {
        return refuse(LogLevel::Error, "BLP2 dimensions out of range: ", int32_t(header.width), "x",
                      int32_t(header.height));
    }
    // Kept levels are copied as they stand (never more bytes than the file holds), so only a
    // decoded picture has to find its pixel data in level 0.
    if (keep) return keepDxtLevels(data, size, header, format);
    const uint32_t levelSize = header.mips.sizes[0];
    const uint8_t* level = data + header.mips.offsets[0];
    // Compressed and palette levels shorter than their picture decode as far as their data goes
    // (the rest stays transparent black); only uncompressed pixels must all be there.
    std::vector<uint8_t> rgba;
    if (format == TextureFormat::ARGB8888) {
        const uint64_t needed = uint64_t(header.width) * header.height * 4;
        if (levelSize < needed) {
            return refuse(LogLevel::Error, "BLP2 ARGB8888 mipSize (", levelSize, ") < required (", needed, ")");
        }
        rgba = reorderBgra(level, header.width, header.height);
    } else if (format == TextureFormat::Palette) {
        rgba = zeroedPixels(header.width, header.height);
        decodePalette(level, levelSize, rgba.data(), data + kBlp2PaletteOffset, int32_t(header.width),
                      int32_t(header.height), header.alphaDepth);
    } else {
        rgba = zeroedPixels(header.width, header.height);
        dxtDecoder(level, levelSize, rgba.data(), int32_t(header.width), int32_t(header.height));
    }
    return decodedImage(header.width, header.height, header.hasMips != 0, BLPVersion::BLP2, format, std::move(rgba));
}

}  // namespace varnu

/*
 * Maps each BLPVersion and TextureFormat value to a fixed, printable name string.
 */
#include "formats/textures/decoded_image.h"

namespace varnu {

const char* blpVersionName(BLPVersion version) {
    switch (version) {
        case BLPVersion::BLP0: return "BLP0";
        case BLPVersion::BLP1: return "BLP1";
        case BLPVersion::BLP2: return "BLP2";
        // BLPVersion::Unknown has no case of its own and lands here, as does any integer cast to
        // the enum outside its named values.
        default: return "Unknown";
    }
}

const char* textureFormatName(TextureFormat format) {
    switch (format) {
        case TextureFormat::None: return "None";
        case TextureFormat::Palette: return "Palette";
        case TextureFormat::DXT1: return "DXT1";
        case TextureFormat::DXT3: return "DXT3";
        case TextureFormat::DXT5: return "DXT5";
        case TextureFormat::ARGB8888: return "ARGB8888";
        default: return "Unknown";
    }
}

}  // namespace varnu

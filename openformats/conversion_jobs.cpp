/*
 * Reads each source file whole, gives its bytes to a format reader, checks that the result holds
 * something, and passes it to a writer that only creates the output once it is complete. A texture
 * is decoded, its size is checked, it is encoded to PNG in memory by stb, and the bytes are
 * written. A building is read from its root file, and then each group file, named from the root
 * path and a three-digit index, is read into the same model before conversion. No function here
 * keeps state between calls.
 */
#include "openformats/conversion_jobs.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/atomic_file.h"
#include "core/file_bytes.h"
#include "formats/m2/m2_loader.h"
#include "formats/textures/blp_loader.h"
#include "formats/wmo/wmo_loader.h"
#include "openformats/m2_to_wom.h"
#include "openformats/wob_loader.h"
#include "openformats/wom_loader.h"
#include "openformats/wmo_to_wob.h"

// Exported by the packaged stb library, whose header declares it only where the implementation
// is compiled. The buffer comes from malloc and goes back with free.
extern "C" unsigned char* stbi_write_png_to_mem(const unsigned char* pixels, int strideBytes, int width, int height,
                                                int components, int* length);

namespace varnu::tools {

namespace {

// Lets unique_ptr hand stb's malloc buffer back to free on every return path.
struct FreeBuffer {
    void operator()(unsigned char* buffer) const { std::free(buffer); }
};

// "castle_003.wmo" beside a root whose path without ".wmo" is `groupBase`.
std::string groupPath(const std::string& groupBase, uint32_t index) {
    // Sixteen bytes fit the widest result, "_" plus ten digits plus ".wmo" plus the terminator; 3
    // gives "_003.wmo", and 1234 gives "_1234.wmo".
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_%03u.wmo", index);
    return groupBase + suffix;
}

}  // namespace

bool writeImageAsPNG(const DecodedImage& image, const std::string& pngPath) {
    const int32_t width = image.width;
    const int32_t height = image.height;
    if (width <= 0 || height <= 0 || image.rgba.empty()) return false;
    if (width > kMaxPngSide || height > kMaxPngSide) return false;
    // The product is taken in 64 bits. Extra bytes are allowed, because stb reads only stride
    // times height, and a stride of at most 8192 x 4 fits an int.
    if (image.rgba.size() < uint64_t(width) * uint64_t(height) * 4) return false;

    const std::filesystem::path folder = std::filesystem::path(pngPath).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder);

    int length = 0;
    const std::unique_ptr<unsigned char, FreeBuffer> png(
        stbi_write_png_to_mem(image.rgba.data(), width * 4, width, height, 4, &length));
    // A null buffer or a non-positive length means encoding failed, and nothing has been written
    // yet.
    if (!png || length <= 0) return false;
    return writeFileAtomically(pngPath, png.get(), static_cast<size_t>(length));
}

bool convertBLPToPNG(const std::string& blpPath, const std::string& pngPath) {
    const std::vector<uint8_t> bytes = readFileBytes(blpPath);
    if (bytes.empty()) return false;
    // A decode that yields a zero side or no pixels is turned down by the first test in
    // writeImageAsPNG.
    return writeImageAsPNG(BLPLoader::load(bytes, false), pngPath);
}

bool convertM2ToWOM(const std::string& m2Path, const std::string& outputBase) {
    const std::vector<uint8_t> modelBytes = readFileBytes(m2Path);
    if (modelBytes.empty()) return false;
    // A skin that cannot be read gives empty bytes, which loadM2AsWOM takes as having no skin.
    const std::vector<uint8_t> skinBytes = readFileBytes(M2Loader::getSkinPath(m2Path));
    const WOMModel model = loadM2AsWOM(modelBytes, skinBytes);
    if (model.vertices.empty() || model.indices.empty()) return false;
    return WOMLoader::save(model, outputBase);
}

bool convertWMOToWOB(const std::string& wmoPath, const std::string& outputBase) {
    const std::vector<uint8_t> rootBytes = readFileBytes(wmoPath);
    if (rootBytes.empty()) return false;
    WMOModel model = WMOLoader::load(rootBytes);
    // A group count of zero ends the job before any group file is opened.
    if (model.nGroups == 0) return false;

    // The four characters of ".wmo" go whatever their case; the group suffix is lower case, as
    // every name of an extracted tree is.
    const std::string groupBase = wmoPath.size() > 4 ? wmoPath.substr(0, wmoPath.size() - 4) : wmoPath;
    for (uint32_t i = 0; i < model.nGroups; ++i) {
        const std::vector<uint8_t> groupBytes = readFileBytes(groupPath(groupBase, i));
        // Group files are loaded in index order into the one model; a missing file leaves its
        // group as the root described it.
        if (!groupBytes.empty()) WMOLoader::loadGroup(groupBytes, model, i);
    }

    // "castle.wmo" becomes "castle".
    const std::string name = std::filesystem::path(wmoPath).stem().string();
    const WOBBuilding building = toWOBBuilding(model, name);
    if (building.groups.empty()) return false;
    return WOBLoader::save(building, outputBase);
}

}  // namespace varnu::tools

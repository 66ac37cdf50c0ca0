#include "updates/foliage_resample.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "core/atomic_file.h"
#include "core/build_message.h"
#include "core/file_bytes.h"
#include "formats/textures/blp_loader.h"
#include "formats/textures/dds_loader.h"
#include "updates/dds_writer.h"
#include "updates/lanczos_resize.h"

namespace fs = std::filesystem;

namespace varnu::assets {

namespace {

constexpr int32_t kBleedPasses = 6;
constexpr int32_t kBleedAlpha = 8;
constexpr float kCoverageThreshold = 0.5f;
constexpr float kUnsharpAmount = 0.45f;
constexpr uint64_t kProgressEvery = 25;

std::string ddsPathFor(const std::string& texture) { return fs::path(texture).replace_extension(".dds").string(); }

// Anything at the path counts, even an empty file or a folder; a link counts by what it names.
bool somethingAt(const std::string& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// True when factor x side fits the largest side a DDS file of this tool may have, computed in
// 64 bits so that no factor can wrap it.
bool enlargedSideFits(int32_t side, int32_t factor) {
    return int64_t(side) * int64_t(factor) <= int64_t(DDSLoader::kMaxSide);
}

// The DDS file of one texture, or nothing when the texture cannot be read, decoded or enlarged.
std::vector<uint8_t> sharpenedDDS(const std::string& texture, int32_t factor) {
    const std::vector<uint8_t> bytes = readFileBytes(texture);
    if (bytes.empty()) return {};
    DecodedImage decoded = BLPLoader::load(bytes, false);
    RGBAImage image(decoded.width, decoded.height, std::move(decoded.rgba));
    if (!image.valid()) return {};
    if (!enlargedSideFits(image.width, factor) || !enlargedSideFits(image.height, factor)) return {};

    image.bleedColour(kBleedPasses, kBleedAlpha);
    const float coverage = image.alphaCoverage(kCoverageThreshold);
    RGBAImage enlarged = resizeLanczos(image, factor * image.width, factor * image.height);
    if (!enlarged.valid()) return {};
    image = RGBAImage();
    enlarged.unsharpMask(std::max(1, factor), kUnsharpAmount);
    if (coverage > 0.0f && coverage < 1.0f) enlarged.matchAlphaCoverage(coverage, kCoverageThreshold);
    return buildDDS(buildMipChain(std::move(enlarged), kCoverageThreshold));
}

}  // namespace

ResampleCounts resampleFoliageTextures(const FoliageScan& scan, int32_t factor, const LogSink& log,
                                       const std::atomic<bool>* stop) {
    ResampleCounts counts;
    for (const std::string& texture : scan.textures) {
        if (stop && stop->load()) break;
        const std::string ddsPath = ddsPathFor(texture);
        if (somethingAt(ddsPath)) {
            ++counts.alreadyDone;
            continue;
        }
        const std::vector<uint8_t> dds = sharpenedDDS(texture, factor);
        if (dds.empty() || !writeFileAtomically(ddsPath, dds)) {
            ++counts.failed;
            continue;
        }
        ++counts.written;
        if (log && counts.written % kProgressEvery == 0) {
            log(buildMessage("    ", counts.written, " of ", scan.textures.size(), " textures"));
        }
    }
    return counts;
}

}  // namespace varnu::assets

#include "updates/dds_writer.h"

#include "core/byte_builder.h"
#include "formats/textures/dxt_decoder.h"
#include "updates/dxt5_encoder.h"

namespace varnu::assets {

namespace {

constexpr uint32_t kHeaderSize = 124;
constexpr uint32_t kHeaderFlags = 0x000A1007;
constexpr uint32_t kPixelFormatSize = 32;
constexpr uint32_t kFourCcFlag = 4;
constexpr uint32_t kCaps = 0x00401008;
constexpr int kReservedWords = 11;

}  // namespace

std::vector<uint8_t> buildDDS(const std::vector<RGBAImage>& levels) {
    if (levels.empty() || !levels.front().valid()) return {};
    const RGBAImage& first = levels.front();
    const uint64_t firstLevelBytes = dxtDataSize(TextureFormat::DXT5, first.width, first.height);

    ByteBuilder file;
    file.text("DDS ").u32(kHeaderSize).u32(kHeaderFlags);
    file.u32(static_cast<uint32_t>(first.height)).u32(static_cast<uint32_t>(first.width));
    file.u32(static_cast<uint32_t>(firstLevelBytes)).u32(0).u32(static_cast<uint32_t>(levels.size()));
    for (int i = 0; i < kReservedWords; ++i) file.u32(0);
    file.u32(kPixelFormatSize).u32(kFourCcFlag).text("DXT5");
    for (int i = 0; i < 5; ++i) file.u32(0);  // bit count and the four masks
    file.u32(kCaps);
    for (int i = 0; i < 4; ++i) file.u32(0);  // caps2, caps3, caps4, reserved
    for (const RGBAImage& level : levels) {
        const std::vector<uint8_t> blocks = encodeDXT5(level);
        file.bytes(blocks.data(), blocks.size());
    }
    return file.take();
}

}  // namespace varnu::assets

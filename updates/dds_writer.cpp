/*
 * Writes the DDS magic and a fixed 124-byte header through ByteBuilder, then places every level's
 * DXT5 blocks after it. The blocks go into one buffer that is resized once, and each level is
 * encoded at a running offset.
 */
#include "updates/dds_writer.h"

#include "core/byte_builder.h"
#include "updates/dxt5_encoder.h"

namespace varnu::assets {

namespace {

constexpr uint32_t kHeaderSize = 124;
constexpr uint32_t kHeaderFlags = 0x000A1007;
constexpr uint32_t kPixelFormatSize = 32;
constexpr uint32_t kFourCcFlag = 4;
constexpr uint32_t kCaps = 0x00401008;
constexpr int kReservedWords = 11;
// This is 4 magic bytes plus the 124-byte header, so it must equal the size file.take() returns.
constexpr size_t kDataOffset = 128;

}  // namespace

std::vector<uint8_t> buildDDS(const std::vector<RGBAImage>& levels) {
    if (levels.empty() || !levels.front().valid()) return {};
    const RGBAImage& first = levels.front();
    const uint64_t firstLevelBytes = dxt5Size(first);

    ByteBuilder file;
    file.text("DDS ").u32(kHeaderSize).u32(kHeaderFlags);
    file.u32(static_cast<uint32_t>(first.height)).u32(static_cast<uint32_t>(first.width));
    // The zero is the depth. The linear size is cast to 32 bits, as the field holds.
    file.u32(static_cast<uint32_t>(firstLevelBytes)).u32(0).u32(static_cast<uint32_t>(levels.size()));
    for (int i = 0; i < kReservedWords; ++i) file.u32(0);
    file.u32(kPixelFormatSize).u32(kFourCcFlag).text("DXT5");
    for (int i = 0; i < 5; ++i) file.u32(0);  // bit count and the four masks
    file.u32(kCaps);
    for (int i = 0; i < 4; ++i) file.u32(0);  // caps2, caps3, caps4, reserved
    // The levels are encoded in place, behind the header, in a buffer sized once.
    std::vector<uint8_t> bytes = file.take();
    uint64_t total = bytes.size();
    for (const RGBAImage& level : levels) total += dxt5Size(level);
    // A later level that is not valid has dxt5Size 0, and encodeDXT5Into writes nothing for it, so
    // it adds no bytes.
    bytes.resize(static_cast<size_t>(total));
    size_t at = kDataOffset;
    for (const RGBAImage& level : levels) {
        encodeDXT5Into(level, bytes.data() + at);
        at += static_cast<size_t>(dxt5Size(level));
    }
    return bytes;
}

}  // namespace varnu::assets

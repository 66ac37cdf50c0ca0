/*
 * Builds DDS files field by field, and bytes() writes them out as the four magic bytes, the
 * 124-byte header, an optional DX10 extension, then the level data. The setters store header
 * fields unchanged, so any field can be made invalid on purpose. fourCc and dx10 override each
 * other. levels computes each level's size from the current picture size, so size() must be called
 * before levels().
 */
#include "tests/support/dds_builder.h"

#include <stdexcept>

#include "tests/support/byte_writer.h"

namespace varnu::test {

namespace {
std::string fourBytes(const std::string& text) {
    // Four-byte codes keep the header at its fixed length.
    if (text.size() != 4) throw std::invalid_argument("DDS codes have four bytes");
    return text;
}
}  // namespace

DdsBuilder& DdsBuilder::magic(const std::string& value) {
    magic_ = fourBytes(value);
    return *this;
}
DdsBuilder& DdsBuilder::headerSize(uint32_t value) {
    headerSize_ = value;
    return *this;
}
DdsBuilder& DdsBuilder::size(uint32_t width, uint32_t height) {
    width_ = width;
    height_ = height;
    return *this;
}
DdsBuilder& DdsBuilder::mipMapCount(uint32_t value) {
    mipMapCount_ = value;
    return *this;
}
DdsBuilder& DdsBuilder::pixelFlags(uint32_t value) {
    pixelFlags_ = value;
    return *this;
}
DdsBuilder& DdsBuilder::fourCc(const std::string& value) {
    fourCc_ = fourBytes(value);
    // Setting a plain FourCC after dx10 drops the extension header.
    dxgi_.reset();
    return *this;
}
DdsBuilder& DdsBuilder::dx10(uint32_t dxgiFormat) {
    fourCc_ = "DX10";
    dxgi_ = dxgiFormat;
    return *this;
}

uint64_t DdsBuilder::levelBytes(size_t blockBytes, uint32_t width, uint32_t height) {
    // Sides are rounded up to whole 4-pixel blocks. For example, 256 x 256 with 16-byte blocks
    // gives 64 * 64 * 16 = 65536 bytes, and a width of 10 gives 3 blocks across.
    const uint64_t across = width <= 4 ? 1 : (uint64_t(width) + 3) / 4;
    const uint64_t down = height <= 4 ? 1 : (uint64_t(height) + 3) / 4;
    return across * down * blockBytes;
}

DdsBuilder& DdsBuilder::levels(size_t blockBytes, size_t count) {
    uint32_t w = width_, h = height_;
    for (size_t k = 0; k < count; ++k) {
        // Each level gets its own fill byte so a test can tell which level a byte came from.
        data_.insert(data_.end(), levelBytes(blockBytes, w, h), static_cast<uint8_t>(k + 1));
        // Sides halve but never drop below 1, so 4 x 2 goes to 2 x 1 and then 1 x 1.
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    return *this;
}
DdsBuilder& DdsBuilder::data(const std::vector<uint8_t>& bytes) {
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return *this;
}

std::vector<uint8_t> DdsBuilder::bytes() const {
    constexpr uint32_t kCapsTexture = 0x1000, kFlagsCaps = 0x1, kFlagsHeight = 0x2, kFlagsWidth = 0x4,
                       kFlagsPixelFormat = 0x1000, kFlagsMipMapCount = 0x20000;
    ByteWriter out;
    out.str(magic_);
    out.u32(headerSize_);
    // These flags are written the same way whatever the setters chose.
    out.u32(kFlagsCaps | kFlagsHeight | kFlagsWidth | kFlagsPixelFormat | kFlagsMipMapCount);
    out.u32(height_).u32(width_);
    out.u32(0);  // pitch or linear size, not read
    out.u32(0);  // depth
    out.u32(mipMapCount_);
    out.zeros(44);  // reserved
    out.u32(32);    // pixel format size
    out.u32(pixelFlags_);
    out.str(fourCc_);
    out.zeros(20);  // bit counts and masks
    out.u32(kCapsTexture).zeros(16);
    // The extension adds five 32-bit values, 20 bytes, after the 128 bytes of magic and header.
    if (dxgi_) out.u32(*dxgi_).u32(3).u32(0).u32(1).u32(0);  // format, 2D, flags, array size, flags
    out.bytes(data_);
    return out.take();
}

}  // namespace varnu::test

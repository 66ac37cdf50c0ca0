#pragma once

// Builds DDS files of block-compressed pictures. By default a valid 4 x 4 "DXT1" file with mip
// map count 1 and no level data; add data with levels() or data(), and mutate any header field
// for invalid cases.
//
//   DdsBuilder().fourCc("DXT5").size(256, 256).mipMapCount(9).levels(16, 9).bytes()
//   DdsBuilder().dx10(72).levels(8, 1).bytes()     // DXGI BC1 sRGB behind a DX10 header

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varnu::test {

class DdsBuilder {
public:
    DdsBuilder& magic(const std::string& fourBytes);
    DdsBuilder& headerSize(uint32_t value);
    DdsBuilder& size(uint32_t width, uint32_t height);
    DdsBuilder& mipMapCount(uint32_t value);
    DdsBuilder& pixelFlags(uint32_t value);
    DdsBuilder& fourCc(const std::string& fourBytes);
    /// FourCC "DX10" with the extension header naming `dxgiFormat`.
    DdsBuilder& dx10(uint32_t dxgiFormat);

    /// Appends `count` levels of a chain that starts at the picture's size, halving down to 1,
    /// `blockBytes` (8 or 16) a 4 x 4 block; level k is filled with the byte k + 1.
    DdsBuilder& levels(size_t blockBytes, size_t count);
    /// Appends raw level bytes.
    DdsBuilder& data(const std::vector<uint8_t>& bytes);

    /// The byte count of one level of width x height: a side of 4 or less is one block.
    static uint64_t levelBytes(size_t blockBytes, uint32_t width, uint32_t height);

    std::vector<uint8_t> bytes() const;

private:
    std::string magic_ = "DDS ";
    uint32_t headerSize_ = 124;
    uint32_t width_ = 4;
    uint32_t height_ = 4;
    uint32_t mipMapCount_ = 1;
    uint32_t pixelFlags_ = 0x4;
    std::string fourCc_ = "DXT1";
    std::optional<uint32_t> dxgi_;
    std::vector<uint8_t> data_;
};

}  // namespace varnu::test

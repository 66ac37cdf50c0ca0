#pragma once

// Builds BLP1 and BLP2 texture files. By default a valid 4 x 4 BLP2 DXT1 picture with no level
// data; add levels with level() (their offsets and sizes are written into the mip tables, laid
// out one after another behind the header) and mutate any header field for invalid cases.
//
//   BlpBuilder().dxt5().size(256, 256).level(bytes).bytes()
//   BlpBuilder(1).compression(0).bytes()       // a JPEG BLP1

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varnu::test {

class BlpBuilder {
public:
    static constexpr size_t kBlp1HeaderBytes = 1180;
    static constexpr size_t kBlp2HeaderBytes = 1172;

    /// `version` 1 or 2; sets the magic and a palette (BLP1) or DXT1 (BLP2) picture.
    explicit BlpBuilder(int version = 2);

    BlpBuilder& magic(const std::string& fourBytes);
    BlpBuilder& compression(uint32_t value);   // BLP1 u32, BLP2 u8
    BlpBuilder& alphaDepth(uint32_t value);    // BLP1 u32, BLP2 u8
    BlpBuilder& alphaEncoding(uint8_t value);  // BLP2 only
    BlpBuilder& hasMips(uint32_t value);       // BLP1 u32, BLP2 u8
    BlpBuilder& size(uint32_t width, uint32_t height);

    // BLP2 picture kinds: compression, alphaDepth and alphaEncoding together.
    BlpBuilder& palette(uint8_t alphaDepthBits = 0) { return compression(1).alphaDepth(alphaDepthBits); }
    BlpBuilder& dxt1() { return compression(2).alphaDepth(0).alphaEncoding(0); }
    BlpBuilder& dxt3() { return compression(2).alphaDepth(8).alphaEncoding(1); }
    BlpBuilder& dxt5() { return compression(2).alphaDepth(8).alphaEncoding(7); }
    BlpBuilder& argb8888() { return compression(3).alphaDepth(8); }

    /// Palette entry `index` as red, green, blue (stored blue, green, red, 0).
    BlpBuilder& paletteEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);

    /// Appends a level's bytes behind the header (or the previous level).
    BlpBuilder& level(const std::vector<uint8_t>& bytes);
    /// Overrides a mip table entry after the levels are laid out.
    BlpBuilder& mipOffset(size_t index, uint32_t offset);
    BlpBuilder& mipSize(size_t index, uint32_t size);
    /// Bytes appended after everything else.
    BlpBuilder& trailer(const std::vector<uint8_t>& bytes);

    std::vector<uint8_t> bytes() const;

private:
    int version_;
    std::string magic_;
    uint32_t compression_;
    uint32_t alphaDepth_ = 0;
    uint8_t alphaEncoding_ = 0;
    uint32_t hasMips_ = 0;
    uint32_t width_ = 4;
    uint32_t height_ = 4;
    std::array<uint8_t, 1024> palette_{};
    std::vector<std::vector<uint8_t>> levels_;
    std::array<std::optional<uint32_t>, 16> offsetOverride_{};
    std::array<std::optional<uint32_t>, 16> sizeOverride_{};
    std::vector<uint8_t> trailer_;
};

}  // namespace varnu::test

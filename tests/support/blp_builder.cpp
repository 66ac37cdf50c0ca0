/*
 * Assembles a BLP texture in memory: setters record header fields, level() queues level bytes, and
 * bytes() serialises everything in one pass. Levels are laid out back to back after the fixed
 * header, and the two 16-entry mip tables are filled from that layout. Overrides then replace
 * single table entries, so a test can point a table at bytes other than those written.
 */
#include "tests/support/blp_builder.h"

#include <stdexcept>

#include "tests/support/byte_writer.h"

namespace varnu::test {

BlpBuilder::BlpBuilder(int version)
    : version_(version), magic_(version == 1 ? "BLP1" : "BLP2"), compression_(version == 1 ? 1 : 2) {
    if (version != 1 && version != 2) throw std::invalid_argument("BLP versions are 1 and 2");
}

BlpBuilder& BlpBuilder::magic(const std::string& fourBytes) {
    if (fourBytes.size() != 4) throw std::invalid_argument("a BLP magic has four bytes");
    magic_ = fourBytes;
    return *this;
}
BlpBuilder& BlpBuilder::compression(uint32_t value) {
    compression_ = value;
    return *this;
}
BlpBuilder& BlpBuilder::alphaDepth(uint32_t value) {
    alphaDepth_ = value;
    return *this;
}
BlpBuilder& BlpBuilder::alphaEncoding(uint8_t value) {
    alphaEncoding_ = value;
    return *this;
}
BlpBuilder& BlpBuilder::hasMips(uint32_t value) {
    hasMips_ = value;
    return *this;
}
BlpBuilder& BlpBuilder::size(uint32_t width, uint32_t height) {
    width_ = width;
    height_ = height;
    return *this;
}

BlpBuilder& BlpBuilder::paletteEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
    // Four bytes per entry, so index 255 fills bytes 1020 to 1023, the last of the 1024-byte
    // palette.
    const size_t at = size_t(index) * 4;
    palette_[at] = blue;
    palette_[at + 1] = green;
    palette_[at + 2] = red;
    palette_[at + 3] = 0;
    return *this;
}

BlpBuilder& BlpBuilder::level(const std::vector<uint8_t>& bytes) {
    // Each mip table has only 16 slots, so a seventeenth level would have no offset or size entry.
    if (levels_.size() == 16) throw std::length_error("a BLP holds at most 16 levels");
    levels_.push_back(bytes);
    return *this;
}
BlpBuilder& BlpBuilder::mipOffset(size_t index, uint32_t offset) {
    // at() throws std::out_of_range for an index above 15.
    offsetOverride_.at(index) = offset;
    return *this;
}
BlpBuilder& BlpBuilder::mipSize(size_t index, uint32_t size) {
    sizeOverride_.at(index) = size;
    return *this;
}
BlpBuilder& BlpBuilder::trailer(const std::vector<uint8_t>& bytes) {
    trailer_ = bytes;
    return *this;
}

std::vector<uint8_t> BlpBuilder::bytes() const {
    std::array<uint32_t, 16> offsets{};
    std::array<uint32_t, 16> sizes{};
    // These lengths match what is written below: BLP1 is 1180 (magic, six u32, two 16-entry
    // tables, palette) and BLP2 is 1172. For BLP2 levels of 64 and 16 bytes, the offsets are 1172
    // and 1236.
    uint32_t next = static_cast<uint32_t>(version_ == 1 ? kBlp1HeaderBytes : kBlp2HeaderBytes);
    for (size_t i = 0; i < levels_.size(); ++i) {
        offsets[i] = next;
        sizes[i] = static_cast<uint32_t>(levels_[i].size());
        next += sizes[i];
    }
    // Overrides are applied last, so they win over the layout; a slot with neither a level nor an
    // override stays zero.
    for (size_t i = 0; i < 16; ++i) {
        if (offsetOverride_[i]) offsets[i] = *offsetOverride_[i];
        if (sizeOverride_[i]) sizes[i] = *sizeOverride_[i];
    }

    ByteWriter out;
    out.str(magic_);
    if (version_ == 1) {
        out.u32(compression_).u32(alphaDepth_).u32(width_).u32(height_).u32(0).u32(hasMips_);
    } else {
        out.u32(1);  // the word after the magic, which readers skip
        // BLP2 stores these fields as bytes, so a value above 255 keeps only its low eight bits.
        out.u8(static_cast<uint8_t>(compression_)).u8(static_cast<uint8_t>(alphaDepth_)).u8(alphaEncoding_);
        out.u8(static_cast<uint8_t>(hasMips_)).u32(width_).u32(height_);
    }
    for (uint32_t offset : offsets) out.u32(offset);
    for (uint32_t size : sizes) out.u32(size);
    out.bytes(palette_.data(), palette_.size());
    // Level bytes go out in order, whatever the overridden tables say.
    for (const std::vector<uint8_t>& level : levels_) out.bytes(level);
    out.bytes(trailer_);
    return out.take();
}

}  // namespace varnu::test

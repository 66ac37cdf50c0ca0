#include "formats/m2/m2_header.h"

#include <cstring>

namespace varnu {

namespace {

constexpr size_t kMagicBytes = 44;  // magic up to the sequence lookup: the same in both forms
constexpr uint32_t kVanillaViewOffset = 0x50;

// Where each run of vanilla header bytes lands in the later layout.
struct VanillaRun {
    uint32_t from;
    uint32_t to;
    uint32_t length;
    bool whole;  // taken only all together, else 4 bytes at a time
};
constexpr VanillaRun kVanillaRuns[] = {
    {0x00, 0x00, 0x2C, false},  // magic .. sequence lookup
    {0x34, 0x2C, 0x1C, false},  // bones, key bone lookup, vertices, view count
    {0x54, 0x48, 0x18, false},  // colours, textures, transparency
    {0x6C, 0x60, 0x08, false},  // texture transforms slot
    {0x74, 0x68, 0x08, false},  // replaceable texture lookup slot
    {0x84, 0x70, 0x30, false},  // materials .. texture-transform lookup
    {0xB4, 0xA0, 0x38, true},   // both boxes and both radii
    {0xEC, 0xD8, 0x58, false},  // collision arrays .. particle emitters
};

}  // namespace

M2HeaderStatus M2Header::parse(const std::vector<uint8_t>& data) {
    block_.fill(0);
    viewOffset_ = 0;
    if (data.size() < kMinFileSize) return M2HeaderStatus::TooSmall;
    std::memcpy(block_.data(), data.data(), kMagicBytes);
    if (std::memcmp(block_.data(), "MD20", 4) != 0) return M2HeaderStatus::BadMagic;
    if (!vanilla()) {
        if (data.size() < kSize) return M2HeaderStatus::TooSmallForLater;
        std::memcpy(block_.data(), data.data(), kSize);
        return M2HeaderStatus::Ok;
    }
    rewriteVanilla(data);
    return M2HeaderStatus::Ok;
}

void M2Header::rewriteVanilla(const std::vector<uint8_t>& data) {
    const M2Fields file(data);
    for (const VanillaRun& run : kVanillaRuns) {
        if (run.whole) {
            if (file.holds(run.from, run.length)) std::memcpy(block_.data() + run.to, data.data() + run.from, run.length);
            continue;
        }
        for (uint32_t k = 0; k < run.length; k += 4) {
            if (file.holds(run.from + k, 4)) std::memcpy(block_.data() + run.to + k, data.data() + run.from + k, 4);
        }
    }
    viewOffset_ = file.u32(kVanillaViewOffset);
}

}  // namespace varnu

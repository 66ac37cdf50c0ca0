/*
 * Collects tile, bounds and triangles, and writes them only in bytes(): "WOC1", the triangle
 * count, tile, bounds, then each triangle's nine floats and flag byte.
 */
#include "tests/support/woc_builder.h"

#include "tests/support/byte_writer.h"

namespace varnu::test {

WocBuilder& WocBuilder::tile(uint32_t x, uint32_t y) {
    tileX_ = x;
    tileY_ = y;
    return *this;
}

WocBuilder& WocBuilder::bounds(const Vertex& min, const Vertex& max) {
    min_ = min;
    max_ = max;
    return *this;
}

WocBuilder& WocBuilder::triangle(const Vertex& v0, const Vertex& v1, const Vertex& v2, uint8_t flags) {
    vertices_.push_back({v0[0], v0[1], v0[2], v1[0], v1[1], v1[2], v2[0], v2[1], v2[2]});
    flags_.push_back(flags);
    return *this;
}

WocBuilder& WocBuilder::count(uint32_t value) {
    count_ = value;
    return *this;
}

std::vector<uint8_t> WocBuilder::bytes() const {
    ByteWriter w;
    // count() overrides the stated count without changing the triangles written. The header is 40
    // bytes and each triangle 37, so one triangle gives 77.
    w.str("WOC1").u32(count_.value_or(static_cast<uint32_t>(vertices_.size()))).u32(tileX_).u32(tileY_);
    for (float v : min_) w.f32(v);
    for (float v : max_) w.f32(v);
    for (size_t i = 0; i < vertices_.size(); ++i) {
        for (float v : vertices_[i]) w.f32(v);
        w.u8(flags_[i]);
    }
    return w.take();
}

}  // namespace varnu::test

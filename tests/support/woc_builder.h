#pragma once

// Builds WOC collision files byte by byte, independent of the writer, so the reader can be fed
// any header and any triangle, and a fuzzer seeded.
//
//   WocBuilder().tile(38, 46).triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1).bytes()

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace varnu::test {

class WocBuilder {
public:
    using Vertex = std::array<float, 3>;

    WocBuilder& tile(uint32_t x, uint32_t y);
    WocBuilder& bounds(const Vertex& min, const Vertex& max);
    WocBuilder& triangle(const Vertex& v0, const Vertex& v1, const Vertex& v2, uint8_t flags);
    /// The count the header states; by default the number of triangles added.
    WocBuilder& count(uint32_t value);

    std::vector<uint8_t> bytes() const;

private:
    uint32_t tileX_ = 0, tileY_ = 0;
    Vertex min_{0, 0, 0}, max_{0, 0, 0};
    std::vector<std::array<float, 9>> vertices_;
    std::vector<uint8_t> flags_;
    std::optional<uint32_t> count_;
};

}  // namespace varnu::test

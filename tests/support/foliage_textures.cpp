/*
 * Draws test textures from a seeded generator: random ellipses are placed, each pixel takes the
 * ellipse it lies deepest inside, and that depth sets its alpha and colour; rgbaBlp reorders the
 * bytes for BlpBuilder, and solidPixels fills one colour.
 */
#include "tests/support/foliage_textures.h"

#include <algorithm>
#include <cmath>

#include "tests/support/blp_builder.h"

namespace varnu::test {

namespace {

// A small generator of its own, so the pictures do not change with the standard library.
struct Random {
    uint32_t state;
    uint32_t next() {
        // next drops the low 8 bits of the state, and unit turns 16 of the rest into 0 to 1 with
        // both ends included.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    float unit() { return static_cast<float>(next() & 0xFFFF) / 65535.0f; }
};

}  // namespace

std::vector<uint8_t> foliagePixels(int32_t width, int32_t height, uint32_t seed) {
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4, 0);
    // The +1 keeps seed 0 from starting at state 0.
    Random random{seed * 2654435761u + 1};
    // Between 6 and 11 leaves.
    const int leaves = 6 + int(random.next() % 6);
    struct Leaf {
        float x, y, rx, ry, green;
    };
    std::vector<Leaf> shapes;
    for (int i = 0; i < leaves; ++i) {
        // Radii span 0.1 to 0.3 of the width and 0.05 to 0.15 of the height; green runs from 0.4
        // to 1.
        shapes.push_back({random.unit() * width, random.unit() * height, (0.1f + 0.2f * random.unit()) * width,
                          (0.05f + 0.1f * random.unit()) * height, 0.4f + 0.6f * random.unit()});
    }
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            float best = 0.0f;
            float green = 0.0f;
            for (const Leaf& leaf : shapes) {
                const float dx = (x + 0.5f - leaf.x) / leaf.rx;
                const float dy = (y + 0.5f - leaf.y) / leaf.ry;
                // 1 at a leaf's centre, 0 on its rim, negative outside; best starts at 0, so a
                // pixel outside every leaf keeps alpha 0 and stays all zero.
                const float inside = 1.0f - std::sqrt(dx * dx + dy * dy);
                if (inside > best) {
                    best = inside;
                    green = leaf.green;
                }
            }
            uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
            // Opaque from a sixth of the way in: at 0.9 of the radius inside is 0.1, alpha 0.6,
            // stored as 153.
            const float alpha = std::clamp(best * 6.0f, 0.0f, 1.0f);
            if (alpha <= 0.0f) continue;
            // Stripes along the diagonals; with vein at most 1 each channel stays below 256, green
            // at most 240.
            const float vein = 0.8f + 0.2f * std::sin(0.9f * float(x + y));
            p[0] = uint8_t(40 + 60 * (1.0f - green) * vein);
            p[1] = uint8_t(90 + 150 * green * vein);
            p[2] = uint8_t(20 + 30 * vein);
            p[3] = uint8_t(255 * alpha);
        }
    }
    return rgba;
}

std::vector<uint8_t> rgbaBlp(int32_t width, int32_t height, const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> bgra(rgba.size());
    // Swaps red and blue, since the level goes in as B, G, R, A; bytes of a trailing partial pixel
    // stay zero.
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        bgra[i] = rgba[i + 2];
        bgra[i + 1] = rgba[i + 1];
        bgra[i + 2] = rgba[i];
        bgra[i + 3] = rgba[i + 3];
    }
    return BlpBuilder().argb8888().size(uint32_t(width), uint32_t(height)).level(bgra).bytes();
}

std::vector<uint8_t> solidPixels(int32_t width, int32_t height, uint8_t red, uint8_t green, uint8_t blue,
                                 uint8_t alpha) {
    std::vector<uint8_t> rgba;
    rgba.reserve(size_t(width) * size_t(height) * 4);
    // The count is taken in 64 bits so width times height cannot overflow int32; zero or negative
    // sizes give no pixels.
    for (int64_t i = 0; i < int64_t(width) * height; ++i) rgba.insert(rgba.end(), {red, green, blue, alpha});
    return rgba;
}

}  // namespace varnu::test

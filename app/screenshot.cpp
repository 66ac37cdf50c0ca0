/*
 * Turns what the renderer has drawn into PNG bytes in memory and writes them to a file: the pixels
 * are read back as RGBA, encoded by stb_image_write through a callback that appends to a byte
 * vector, then written atomically, with the outcome printed.
 */
#include "app/screenshot.h"

#include <iostream>

#include <stb_image_write.h>

#include "core/atomic_file.h"
#include "ui/platform_layer.h"

namespace varnu::assets {

namespace {

void appendBytes(void* context, void* data, int size) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(context);
    const auto* begin = static_cast<const uint8_t*>(data);
    bytes->insert(bytes->end(), begin, begin + size);
}

}  // namespace

std::vector<uint8_t> encodePng(const ui::platform::RgbaImage& image) {
    const size_t expected = static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4;
    // Rejects a buffer that is not exactly width * height * 4 bytes (a 2x3 image needs 24), so the
    // encoder never reads past it.
    if (image.width <= 0 || image.height <= 0 || image.pixels.size() != expected) return {};
    std::vector<uint8_t> png;
    if (stbi_write_png_to_func(appendBytes, &png, image.width, image.height, 4, image.pixels.data(),
                               image.width * 4) == 0) {
        return {};
    }
    return png;
}

void writeScreenshot(SDL_Renderer* renderer, const std::string& path) {
    int width = 0;
    int height = 0;
    if (!ui::platform::renderOutputSize(renderer, width, height)) return;
    ui::platform::RgbaImage image;
    std::string error;
    if (!ui::platform::readPixelsRgba(renderer, image, error)) {
        std::cerr << "could not read the window back: " << error << '\n';
        return;
    }
    const std::vector<uint8_t> png = encodePng(image);
    // An encoding failure and a write failure print the same line.
    if (png.empty() || !writeFileAtomically(path, png)) {
        std::cerr << "could not write " << path << '\n';
        return;
    }
    std::cout << "wrote " << path << " (" << image.width << 'x' << image.height << ")\n";
}

}  // namespace varnu::assets

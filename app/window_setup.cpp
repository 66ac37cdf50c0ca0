#include "app/window_setup.h"

#include <algorithm>

#include "app/app.h"

namespace varnu::assets {

PixelSize windowSizeFor(std::optional<PixelSize> usableBounds) {
    if (!usableBounds) return kLargestWindow;
    PixelSize size;
    size.width = std::max(std::min(usableBounds->width - kDisplayMargin, kLargestWindow.width), kSmallestWindow.width);
    size.height =
        std::max(std::min(usableBounds->height - kDisplayMargin, kLargestWindow.height), kSmallestWindow.height);
    return size;
}

float uiScaleFor(float width, float height) {
    const float scale = std::min(height / kDesignHeight, width / kDesignWidth);
    return std::clamp(scale, kMinUiScale, kMaxUiScale);
}

float renderScaleFor(int windowWidth, std::optional<int> outputWidth) {
    if (!outputWidth || windowWidth <= 0 || *outputWidth <= 0) return 1.0f;
    return std::max(static_cast<float>(*outputWidth) / static_cast<float>(windowWidth), 1.0f);
}

void fillFieldsFromArguments(App& app, int argc, const char* const* argv) {
    ui::TextField* const fields[] = {&app.gamePath, &app.secondPath, &app.outputPath};
    for (int index = 1; index < argc && index <= 3; ++index) fields[index - 1]->setText(argv[index]);
}

}  // namespace varnu::assets

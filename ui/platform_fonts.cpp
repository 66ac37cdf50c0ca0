// The Dear ImGui half of the platform layer: the context, named keys, input capture and fonts
// (see platform_layer.h for what each stands in for).

#include "ui/platform_layer.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <thread>
#include <unordered_map>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/file_bytes.h"
#include "ui/font_file_check.h"
#include "ui/font_registry.h"

namespace varnu::ui::platform {

namespace {

// A face is baked at these multiples of the em size asked for (steps of 1.25): for 16 pixels,
// 13, 16, 20, 25, 31, 39 and 49, which covers the window's text from its smallest labels at UI
// scale 0.75 to its title at 1.6. Between two bakes the larger one is drawn a little smaller.
constexpr float kBakeSteps[] = {0.8f, 1.0f, 1.25f, 1.5625f, 1.953125f, 2.44140625f, 3.0517578f};
constexpr int kPrimaryStep = 1;
// Dear ImGui's built-in font is a pixel font drawn for 13 pixels: its dots and hyphens are one
// pixel, and drawn smaller from a larger bake they fade out. So it is baked at every whole pixel
// size the window draws small text at (from a radio label at UI scale 0.75 to body text at 1.6),
// then in steps of about a tenth up to the title at 1.6, and drawn from the largest bake at or
// below the size asked for: a little enlarged, never shrunk.
constexpr float kDefaultFontBakes[] = {8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                                       24, 26, 28, 30, 32, 35, 38, 41, 44, 48, 52, 56};
constexpr float kDefaultFontPixels = 13;
// Large glyphs need no sub-pixel positions; small ones get two, to stay sharp when moved.
constexpr float kOversampleBelowPixels = 24.0f;
constexpr auto kProbeTimeout = std::chrono::seconds(10);

struct FontFace {
    float ratio = 1.0f;            // 1.86 pixel size (line height) per em
    bool neverShrink = false;      // draw from the largest bake at or below the size
    std::vector<const ImFont*> bakes;  // ascending size
};

struct FaceTable {
    std::vector<FontFace> faces;
    std::unordered_map<const ImFont*, size_t> faceOf;
};

FaceTable& faceTable() {
    static FaceTable table;
    return table;
}

/// The bake to draw `font` with at em `size`, and the factor from em size to its pixel size.
struct Bake {
    const ImFont* font;
    float ratio;
};

Bake bakeFor(const ImFont* font, float size) {
    const FaceTable& table = faceTable();
    const auto found = table.faceOf.find(font);
    if (found == table.faceOf.end()) return {font, 1.0f};
    const FontFace& face = table.faces[found->second];
    const float pixels = size * face.ratio;
    if (face.neverShrink) {
        const ImFont* chosen = face.bakes.front();
        for (const ImFont* bake : face.bakes) {
            if (bake->FontSize <= pixels) chosen = bake;
        }
        return {chosen, face.ratio};
    }
    for (const ImFont* bake : face.bakes) {
        if (bake->FontSize >= pixels) return {bake, face.ratio};
    }
    return {face.bakes.back(), face.ratio};
}

/// A copy of the font data that an atlas may own and free.
void* atlasCopy(const std::vector<uint8_t>& bytes) {
    void* data = IM_ALLOC(bytes.size());
    std::memcpy(data, bytes.data(), bytes.size());
    return data;
}

ImFontConfig configFor(const std::vector<uint8_t>& bytes, float pixels, float brightness) {
    ImFontConfig config;
    config.FontData = atlasCopy(bytes);
    config.FontDataSize = static_cast<int>(bytes.size());
    config.FontDataOwnedByAtlas = true;
    config.SizePixels = pixels;
    config.RasterizerMultiply = brightness;
    config.OversampleH = pixels < kOversampleBelowPixels ? 2 : 1;
    config.OversampleV = 1;
    return config;
}

/// Adds the face's bakes to `atlas`; returns them smallest first, the primary one marked.
std::vector<ImFont*> addBakes(ImFontAtlas& atlas, const std::vector<uint8_t>& bytes, const FontLoadOptions& options,
                              float ratio, const std::string& name, ImFont** primary) {
    std::vector<ImFont*> bakes;
    for (size_t step = 0; step < std::size(kBakeSteps); ++step) {
        const float em = options.sizePixels * kBakeSteps[step];
        ImFontConfig config = configFor(bytes, em * ratio, options.rasterizerMultiply);
        std::snprintf(config.Name, sizeof config.Name, "%s, %.0f em", name.c_str(), em);
        ImFont* bake = atlas.AddFont(&config);
        if (bake == nullptr) continue;
        bakes.push_back(bake);
        if (step == kPrimaryStep && primary != nullptr) *primary = bake;
    }
    return bakes;
}

/// True when the face builds in a child process. The file check keeps the loader's reads inside
/// the file, but what it reads can still go wrong: a damaged glyph box asks the rasterizer for
/// any amount of memory, a damaged table stops it on an assertion or fails the whole atlas.
/// Built alone first, such a file costs only the child.
bool buildsInAChild(const std::vector<uint8_t>& bytes, const FontLoadOptions& options, float ratio) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        const rlimit noCore{0, 0};  // a crash here is expected of some files; leave no core behind
        ::setrlimit(RLIMIT_CORE, &noCore);
        ImFontAtlas scratch;
        addBakes(scratch, bytes, options, ratio, "probe", nullptr);
        ::_exit(scratch.Build() ? 0 : 1);
    }
    const auto deadline = std::chrono::steady_clock::now() + kProbeTimeout;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0 && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(child, SIGKILL);  // a loader caught in a loop
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
}

}  // namespace

ImGuiContext* createContext() {
    IMGUI_CHECKVERSION();
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    return context;
}

void destroyContext(ImGuiContext* context) {
    faceTable() = FaceTable{};
    fontRegistry().clear();
    ImGui::DestroyContext(context);
}

bool keyPressed(ImGuiKey key, bool repeat) {
    const int index = ImGui::GetKeyIndex(key);
    return index >= 0 && ImGui::IsKeyPressed(index, repeat);
}

void setNextFrameWantCaptureKeyboard(bool want) { ImGui::CaptureKeyboardFromApp(want); }

void setNextFrameWantCaptureMouse(bool want) { ImGui::CaptureMouseFromApp(want); }

ImFont* loadFontFile(const std::string& path, const FontLoadOptions& options) {
    const std::vector<uint8_t> bytes = readFileBytes(path);
    if (bytes.empty() || bytes.size() > INT32_MAX) return nullptr;
    const float ratio = options.extraSizeScale > 0 ? options.extraSizeScale : 1.0f;
    if (!isLoadableFontFile(bytes.data(), bytes.size()) || !buildsInAChild(bytes, options, ratio)) return nullptr;

    FontFace face;
    face.ratio = ratio;
    ImFont* primary = nullptr;
    const std::string name = std::filesystem::path(path).filename().string();
    const std::vector<ImFont*> bakes = addBakes(*ImGui::GetIO().Fonts, bytes, options, ratio, name, &primary);
    face.bakes.assign(bakes.begin(), bakes.end());
    if (primary == nullptr) return nullptr;
    FaceTable& table = faceTable();
    for (const ImFont* bake : face.bakes) table.faceOf[bake] = table.faces.size();
    table.faces.push_back(std::move(face));
    return primary;
}

ImFont* loadDefaultFont() {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    FontFace face;
    face.neverShrink = true;
    ImFont* primary = nullptr;
    for (const float pixels : kDefaultFontBakes) {
        // As AddFontDefault sets up its own bake: whole pixels, no oversampling.
        ImFontConfig config;
        config.SizePixels = pixels;
        config.OversampleH = 1;
        config.OversampleV = 1;
        config.PixelSnapH = true;
        // Below its own size a one-pixel stroke covers less than a pixel: brightened by the
        // coverage lost, a dot still reads as ink.
        if (pixels < kDefaultFontPixels) config.RasterizerMultiply = std::pow(kDefaultFontPixels / pixels, 2.0f);
        ImFont* bake = atlas.AddFontDefault(&config);
        if (bake == nullptr) continue;
        face.bakes.push_back(bake);
        if (pixels == kDefaultFontPixels) primary = bake;
    }
    if (primary == nullptr) return nullptr;
    FaceTable& table = faceTable();
    for (const ImFont* bake : face.bakes) table.faceOf[bake] = table.faces.size();
    table.faces.push_back(std::move(face));
    ImGui::GetIO().FontDefault = primary;
    return primary;
}

ImVec2 calcTextSize(const ImFont* font, float size, float maxWidth, float wrapWidth, const char* begin,
                    const char* end) {
    if (font == nullptr) return ImVec2(0, 0);
    const Bake bake = bakeFor(font, size);
    ImVec2 extent = bake.font->CalcTextSizeA(size * bake.ratio, maxWidth, wrapWidth, begin, end);
    extent.y /= bake.ratio;  // 1.92 counts lines of `size`, 1.86 of the pixel size
    return extent;
}

void addText(ImDrawList* list, const ImFont* font, float size, ImVec2 pos, ImU32 colour, const char* begin,
             const char* end) {
    if (font == nullptr) font = ImGui::GetFont();
    if (font == nullptr || list == nullptr) return;
    const Bake bake = bakeFor(font, size);
    list->AddText(bake.font, size * bake.ratio, pos, colour, begin, end);
}

bool fontBakedMetrics(const ImFont* font, float size, BakedMetrics& out) {
    if (font == nullptr) return false;
    const Bake bake = bakeFor(font, size);
    if (bake.font->FontSize <= 0) return false;
    const float scale = size * bake.ratio / bake.font->FontSize;
    out.size = size;
    out.ascent = bake.font->Ascent * scale;
    out.descent = bake.font->Descent * scale;
    return true;
}

}  // namespace varnu::ui::platform

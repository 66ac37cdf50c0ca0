/*
 * Keeps one process-wide table from font key to Dear ImGui font and answers lookups and text
 * widths from it. registerFont and findFont both pass names through fontKey, so a lookup matches
 * any spelling of the registered file. findFontOrDefault falls back to the body font, then to the
 * context's current font, and measureTextWidth measures with it at the size resolveFontSize gives.
 */
#include "ui/font_registry.h"

#include <cfloat>

#include <imgui.h>

#include "core/ascii_case.h"
#include "ui/platform_layer.h"

namespace varnu::ui {

namespace {

constexpr float kSizeWithoutContext = 12.0f;
constexpr float kWidthPerByteWithoutFont = 0.5f;  // of the size, for each byte

}  // namespace

std::unordered_map<std::string, ImFont*>& fontRegistry() {
    // A function-local static, so the table is built on first use whatever the order of static
    // initialisation.
    static std::unordered_map<std::string, ImFont*> registry;
    return registry;
}

std::string fontKey(const std::string& name) {
    const size_t slash = name.find_last_of("/\\");
    // Example: "C:\Fonts\Frizqt__.TTF" becomes "Frizqt__.TTF", then "Frizqt__" after the cut
    // below, then "frizqt__".
    std::string key = slash == std::string::npos ? name : name.substr(slash + 1);
    const size_t dot = key.rfind('.');
    // Only the last dot is cut: "a.b.ttf" keys as "a.b"; a name without a dot is kept whole.
    if (dot != std::string::npos) key.resize(dot);
    return toLower(std::move(key));
}

void registerFont(const std::string& fileName, ImFont* font) {
    if (font == nullptr) return;
    fontRegistry()[fontKey(fileName)] = font;
}

ImFont* findFont(const std::string& name) {
    if (name.empty()) return nullptr;
    const auto& registry = fontRegistry();
    const auto found = registry.find(fontKey(name));
    return found == registry.end() ? nullptr : found->second;
}

ImFont* findFontOrDefault(const std::string& name) {
    if (ImFont* font = findFont(name)) return font;
    if (ImFont* body = findFont("frizqt__")) return body;
    return ImGui::GetCurrentContext() ? ImGui::GetFont() : nullptr;
}

float resolveFontSize(float size) {
    if (size > 0) return size;
    return ImGui::GetCurrentContext() ? ImGui::GetFontSize() : kSizeWithoutContext;
}

float measureTextWidth(const std::string& text, const std::string& fontName, float size) {
    if (text.empty()) return 0.0f;
    size = resolveFontSize(size);
    const ImFont* font = findFontOrDefault(fontName);
    // The estimate without any font: 10 bytes at size 12 give 10 * 12 * 0.5 = 60.
    if (font == nullptr) return static_cast<float>(text.size()) * size * kWidthPerByteWithoutFont;
    return platform::calcTextSize(font, size, FLT_MAX, 0.0f, text.c_str()).x;
}

}  // namespace varnu::ui

/*
 * Turns archive names into output paths and vets them. forEachNamedComponent splits on "/" and
 * refuses absolute paths, ".." and paths that name nothing. containedPath joins the components it
 * passes onto the folder, and isValidOutputPath adds the plain-text and manifest-place checks to
 * the same walk.
 */
#include "tools/output_paths.h"

#include <cstring>
#include <filesystem>
#include <string_view>

#include "tools/plain_text.h"

namespace fs = std::filesystem;

namespace varnu::tools {

std::string outputRelativePath(const std::string& name) {
    std::string relative = name;
    for (char& c : relative) c = outputPathChar(c);
    return relative;
}

namespace {

// Hands each component of `relative` that names something (not empty, not ".") to `take`.
// False when `relative` is absolute, has a ".." component or names nothing.
template <typename Take>
bool forEachNamedComponent(const std::string& relative, Take&& take) {
    if (relative.empty() || relative.front() == '/') return false;
    bool named = false;
    size_t start = 0;
    // The bound includes the size so the last component, after the final "/", is reached;
    // "a//./b/" hands on "a" and "b" only.
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const std::string_view component(relative.data() + start, end - start);
        start = end + 1;
        if (component.empty() || component == ".") continue;
        // One ".." refuses the whole path, even after earlier components were handed to take.
        if (component == "..") return false;
        take(component);
        named = true;
    }
    return named;
}

}  // namespace

std::optional<std::string> containedPath(const std::string& folder, const std::string& relative) {
    fs::path joined(folder);
    if (!forEachNamedComponent(relative, [&joined](std::string_view component) { joined /= component; })) {
        return std::nullopt;
    }
    return joined.string();
}

bool isManifestPlace(const std::string& relative) {
    // Without a "/", find gives npos and the whole path is the first component:
    // "manifest.json.tmp1/x" yields "manifest.json.tmp1", which matches the prefix.
    const std::string_view first = std::string_view(relative).substr(0, relative.find('/'));
    return first == kManifestFileName ||
           first.substr(0, std::strlen(kManifestTemporaryPrefix)) == kManifestTemporaryPrefix;
}

bool isValidOutputPath(const std::string& relative) {
    return isPlainText(relative) && forEachNamedComponent(relative, [](std::string_view) {}) &&
           !isManifestPlace(relative);
}

std::string describeTarget(const std::string& folder, const std::string& relative) {
    // Joining with an empty component gives the folder a trailing separator before the relative
    // text is appended.
    return (fs::path(folder) / "").string() + relative;
}

std::string quotedPath(const std::string& path) { return printableQuoted(path); }

}  // namespace varnu::tools

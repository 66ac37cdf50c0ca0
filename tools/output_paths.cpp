#include "tools/output_paths.h"

#include <filesystem>

#include "tools/plain_text.h"

namespace fs = std::filesystem;

namespace varnu::tools {

std::string outputRelativePath(const std::string& name) {
    std::string relative = name;
    for (char& c : relative) c = outputPathChar(c);
    return relative;
}

std::optional<std::string> containedPath(const std::string& folder, const std::string& relative) {
    if (relative.empty() || relative.front() == '/') return std::nullopt;
    fs::path joined(folder);
    bool named = false;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const std::string component = relative.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".") continue;
        if (component == "..") return std::nullopt;
        joined /= component;
        named = true;
    }
    if (!named) return std::nullopt;
    return joined.string();
}

std::string describeTarget(const std::string& folder, const std::string& relative) {
    return (fs::path(folder) / "").string() + relative;
}

std::string quotedPath(const std::string& path) { return printableQuoted(path); }

}  // namespace varnu::tools

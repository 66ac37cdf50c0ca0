#include "tools/archive_names.h"

#include <cstdint>

#include "core/ascii_case.h"
#include "tools/output_paths.h"

namespace varnu::tools {

namespace {

constexpr size_t kInventedDigits = 8;
constexpr char kInventedPrefix[] = "file";
constexpr size_t kInventedPrefixLength = 4;

}  // namespace

std::string canonicalRelativePath(const std::string& name) {
    const std::string relative = outputRelativePath(name);
    std::string canonical;
    canonical.reserve(relative.size());
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const size_t length = end - start;
        const bool dot = length == 1 && relative[start] == '.';
        if (length > 0 && !dot) {
            if (!canonical.empty()) canonical += '/';
            canonical.append(relative, start, length);
        }
        start = end + 1;
    }
    // A rooted name stays rooted, so the target check still sees it.
    if (!relative.empty() && relative.front() == '/') canonical.insert(canonical.begin(), '/');
    return canonical;
}

bool hasInventedNameForm(const std::string& name) {
    const size_t dot = kInventedPrefixLength + kInventedDigits;
    if (name.size() <= dot || name[dot] != '.') return false;
    if (toLower(name.substr(0, kInventedPrefixLength)) != kInventedPrefix) return false;
    for (size_t i = kInventedPrefixLength; i < dot; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
    }
    return true;
}

}  // namespace varnu::tools

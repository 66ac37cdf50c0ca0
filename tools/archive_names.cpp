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
    // One pass over the name, as every listed name goes through it before the workers can start.
    std::string canonical;
    canonical.reserve(name.size());
    // A rooted name stays rooted, so the target check still sees it.
    const bool rooted = !name.empty() && (name.front() == '/' || name.front() == '\\');
    if (rooted) canonical += '/';
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        const size_t length = end - start;
        const bool dot = length == 1 && name[start] == '.';
        if (length > 0 && !dot) {
            if (canonical.size() > (rooted ? 1u : 0u)) canonical += '/';
            for (size_t i = start; i < end; ++i) canonical += outputPathChar(name[i]);
        }
        start = end + 1;
    }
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

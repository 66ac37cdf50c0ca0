/*
 * Three fixed searches over a file's text, none of which parses JSON: each locates a key or a
 * quote with find and reads only up to the text's end, returning an empty name, zero or false when
 * a search fails.
 */
#include "app/inventory_text.h"

#include <limits>

namespace varnu::assets {

std::string expansionNameIn(const std::string& text) {
    const size_t key = text.find("\"name\"");
    if (key == std::string::npos) return {};
    // Six is the key's length with its quotes, so the search starts just past the key.
    const size_t open = text.find('"', key + 6);
    if (open == std::string::npos) return {};
    const size_t close = text.find('"', open + 1);
    if (close == std::string::npos) return {};
    return text.substr(open + 1, close - open - 1);
}

uint64_t manifestFileCountIn(const std::string& text) {
    const size_t key = text.find("\"fileCount\"");
    if (key == std::string::npos) return 0;
    size_t at = text.find_first_of("0123456789", key + 11);
    if (at == std::string::npos) return 0;
    uint64_t value = 0;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const uint64_t digit = static_cast<uint64_t>(text[at] - '0');
        // Once value exceeds (kMax - digit) / 10, value * 10 + digit would pass 2^64 - 1, so it
        // becomes kMax and stays there for every later digit.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return value;
}

bool isDdsEntryLine(const std::string& line, const std::string& prefix) {
    const size_t open = line.find('"');
    if (open == std::string::npos || open + 1 >= line.size()) return false;
    const size_t close = line.find('"', open + 1);
    if (close == std::string::npos) return false;
    const size_t length = close - open - 1;
    if (length < 4 || line.compare(close - 4, 4, ".dds") != 0) return false;
    return prefix.empty() || line.compare(open + 1, prefix.size(), prefix) == 0;
}

}  // namespace varnu::assets

#pragma once

// Composes a log line from its pieces: texts as they are, numbers in decimal. Build a message
// only after Logger::isEnabled said yes for its level.

#include <sstream>
#include <string>
#include <type_traits>

namespace varnu {

namespace detail {
template <typename T>
void appendMessagePart(std::ostringstream& out, const T& part) {
    // One-byte integers would otherwise come out as characters.
    if constexpr (std::is_integral_v<T> && sizeof(T) == 1 && !std::is_same_v<T, char> &&
                  !std::is_same_v<T, bool>) {
        out << static_cast<int>(part);
    } else {
        out << part;
    }
}
}  // namespace detail

template <typename... Parts>
std::string buildMessage(const Parts&... parts) {
    std::ostringstream out;
    (detail::appendMessagePart(out, parts), ...);
    return out.str();
}

}  // namespace varnu

#pragma once

// Composes a log line from its pieces: texts as they are, numbers in decimal unless wrapped in
// Hex. Build a message only after Logger::isEnabled said yes for its level.

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>

namespace varnu {

/// A number written in unpadded lower-case hexadecimal when streamed into a message.
struct Hex {
    uint32_t value;
};
inline std::ostream& operator<<(std::ostream& out, Hex hex) {
    const auto flags = out.flags();
    out << std::hex << hex.value;
    out.flags(flags);
    return out;
}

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

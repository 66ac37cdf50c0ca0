/*
 * Holds readString; the other bounded readers are templates and inline members declared in
 * m2_reading.h.
 */
#include "formats/m2/m2_reading.h"

namespace varnu {

std::string readString(const std::vector<uint8_t>& buffer, uint64_t offset, uint64_t length) {
    if (length == 0 || !rangeFits(offset, length, 1, buffer.size())) return {};
    const char* begin = reinterpret_cast<const char*>(buffer.data() + offset);
    const void* nul = std::memchr(begin, 0, static_cast<size_t>(length));
    // With no NUL, all `length` bytes are kept. The bytes a, b, 0, c with length 4 give "ab".
    const size_t size = nul ? static_cast<size_t>(static_cast<const char*>(nul) - begin) : static_cast<size_t>(length);
    return std::string(begin, size);
}

}  // namespace varnu

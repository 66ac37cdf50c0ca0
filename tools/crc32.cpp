#include "tools/crc32.h"

#include <zlib.h>

namespace varnu::tools {

uint32_t crc32Of(const uint8_t* data, uint32_t length) {
    const uLong initial = crc32(0L, Z_NULL, 0);
    if (length == 0) return static_cast<uint32_t>(initial);
    return static_cast<uint32_t>(crc32(initial, data, length));
}

}  // namespace varnu::tools

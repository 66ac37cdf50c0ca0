/*
 * Forwards the tools' CRC-32 to the core implementation, unchanged.
 */
#include "tools/crc32.h"

#include "core/crc32.h"

namespace varnu::tools {

uint32_t crc32Of(const uint8_t* data, uint32_t length) { return varnu::crc32Of(data, length); }

}  // namespace varnu::tools

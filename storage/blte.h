#pragma once

// BLTE, the container in which a later client's storage wraps every file.
//
// Container (numbers big-endian):
//   0     4      magic "BLTE"
//   4     u32    header size h: 0 for one chunk without a table, else where the first chunk starts
//   8     1      not read
//   9     u24    chunk count n
//   12    24n    chunk table: the stored size (u32) of each chunk, then 20 bytes not read
//   h     ...    the chunks, in table order
// With h = 0 everything after offset 8 is one chunk.
// Chunk: a mode byte, then the payload: "N" plain bytes, "Z" a zlib stream, "F" a nested
// container, "E" encrypted (never decoded).
//
// Limits: a hostile container must not exhaust memory or the stack, so the decoded output is
// capped (1 GiB, far above any model or table the tool reads) and containers nest at most 8 deep.
// A container that decodes only in part (cut short, a chunk that fails) always gives a message,
// so a caller can tell a whole file from a part of one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varnu {

constexpr size_t kMaxBLTEOutputBytes = size_t(1) << 30;
constexpr unsigned kMaxBLTENesting = 8;

struct BLTELimits {
    size_t maxOutputBytes = kMaxBLTEOutputBytes;  // cap on the decoded bytes of one container
    unsigned maxNesting = kMaxBLTENesting;        // "F" containers inside one another
};

/// Decodes a container. `maxBytes` 0 asks for everything; any other value stops after the first
/// chunk at whose end the output holds at least that many bytes (whole chunks, never cut). On
/// failure `*error` (when not null) gets the reason and the result holds what decoded before it;
/// success leaves `*error` untouched.
std::vector<uint8_t> decodeBLTE(const uint8_t* data, size_t size, size_t maxBytes, std::string* error,
                                const BLTELimits& limits = BLTELimits());

/// Appends the decoded chunk (mode byte and payload) to `out`; false with a reason on failure,
/// when `out` may hold part of the chunk. A chunk of 0 bytes appends nothing and succeeds.
bool decodeBLTEChunk(const uint8_t* chunk, size_t size, std::vector<uint8_t>& out, std::string* error,
                     const BLTELimits& limits = BLTELimits());

}  // namespace varnu

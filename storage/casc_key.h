#pragma once

// The keys of a later client's CASC storage.
//
// A content key names a file's content (what the root table gives for a file); an encoding key
// names the stored, BLTE-wrapped form of it (what the encoding table gives for a content key, and
// what the index files locate). Both are 16 bytes; the index keeps only the first 9 bytes of an
// encoding key. Tables keyed by either hash the first 8 key bytes read as a big-endian number:
// the keys are digests already, so those bytes are as good as any hash.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/byte_reader.h"

namespace varnu {

constexpr size_t kCascKeyBytes = 16;
constexpr size_t kCascIndexKeyBytes = 9;

using CascKey = std::array<uint8_t, kCascKeyBytes>;
using CascIndexKey = std::array<uint8_t, kCascIndexKeyBytes>;

/// Hashes a CascKey or a CascIndexKey: its first 8 bytes read big-endian.
struct CascKeyHash {
    template <size_t N>
    size_t operator()(const std::array<uint8_t, N>& key) const {
        static_assert(N >= 8, "a key hash needs 8 bytes");
        return static_cast<size_t>(loadU64BE(key.data()));
    }
};

/// The index key of an encoding key: its first 9 bytes.
CascIndexKey cascIndexKey(const CascKey& encodingKey);

/// Reads the first 32 characters of `text` as 16 bytes of hex (either case) into `out`. False
/// when the text is shorter than 32 characters, or at the first pair holding another character
/// (the pairs before it have been written). Characters after the 32nd are ignored.
bool parseHexKey(const std::string& text, uint8_t out[kCascKeyBytes]);

}  // namespace varnu

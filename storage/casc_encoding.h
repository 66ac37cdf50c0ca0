#pragma once

// The encoding table of a later client's storage: content key to encoding key.
//
// Layout (numbers big-endian):
//   0       2        magic "EN"
//   2       1        not read
//   3       1        content-key length C
//   4       1        encoding-key length K
//   5       u16      page size P, in KiB
//   7       2        not read
//   9       u32      page count M
//   13      5        not read
//   18      u32      length T of the block after the header
//   22      T        not read
//   22 + T  M*(C+16) page table, not read
//   G       M pages of P KiB, G = 22 + T + M*(C+16)
// A page holds entries: key count k (u8; 0 ends the page), 5 bytes not read, the content key
// (C bytes), k encoding keys (K bytes each). Only the first encoding key is kept; keys shorter
// than 16 bytes are zero-filled. Pages and entries are taken only while they lie inside the
// table, so stated counts and lengths that run past its end cost nothing.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "storage/casc_key.h"

namespace varnu {

using CascEncodingMap = std::unordered_map<CascKey, CascKey, CascKeyHash>;

/// Fills `contentToEncoding` from the table's bytes; a later entry for a content key replaces an
/// earlier one. False when the table is shorter than 22 bytes or lacks the magic; true
/// otherwise, also when no entry was taken.
bool parseEncodingTable(const uint8_t* data, size_t size, CascEncodingMap& contentToEncoding);
inline bool parseEncodingTable(const std::vector<uint8_t>& table, CascEncodingMap& contentToEncoding) {
    return parseEncodingTable(table.data(), table.size(), contentToEncoding);
}

}  // namespace varnu

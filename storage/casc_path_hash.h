#pragma once

// The name hash that a later client's root table stores for each file's path.
//
// The path is normalised byte by byte ("/" becomes "\", "a" to "z" become upper case, no locale
// involved) and hashed with Bob Jenkins' lookup3 hashlittle2, both seeds 0. The 64-bit name hash
// holds the primary result in its high half and the secondary result in its low half.

#include <cstddef>
#include <cstdint>
#include <string>

namespace varnu {

/// Bob Jenkins' lookup3 hashlittle2 over `length` bytes. On entry `primary` and `secondary` are
/// the two seeds; on return they hold the two 32-bit results (c and b of the original).
void hashLittle2(const uint8_t* data, size_t length, uint32_t& primary, uint32_t& secondary);

/// The root table's name hash of `path`, in any case and with either separator.
uint64_t cascPathHash(const std::string& path);

}  // namespace varnu

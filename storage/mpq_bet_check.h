#pragma once

// Our look at an archive's BET table before StormLib loads it. StormLib copies the table's file
// flags, its file entries and its name hashes out of it by the counts its header gives, without
// holding them against the table's size; damaged archives have claimed gigabytes there, and
// StormLib then reads far past the table. So the counts must fit the table.
//
// A BET table (format versions 3 and 4) starts with the 12 bytes every HET and BET table starts
// with: signature "BET\x1A", version, and the size of what follows. What follows is encrypted
// with the table hash of "(block table)" and, in version 4 when the stored size is smaller than
// that, packed (a method byte, then the data). It begins with 19 words, among them (from its
// start): 4 entry count, 12 bits an entry, 56 bits a name hash, 72 flag count. Then come the
// flags (a word each), the entries and the name hashes (bit arrays), in that order.

#include <cstdint>
#include <string>

#include "storage/positioned_file.h"

namespace varnu {

/// True when the counts of the BET table at `offset` from the archive's start fit the table.
/// `stored` is the size the header stores for the table, 0 when it stores none (version 3,
/// where the table is never packed). Its first 12 bytes lie inside the file (checked before).
/// False, with the reason in `*reason` when given, otherwise, and when a packed table is packed
/// in a way this look cannot unpack (only zlib, the game's method, is read).
bool betTableCountsFit(const PositionedFile& file, uint64_t archiveStart, uint64_t offset, uint64_t stored,
                       std::string* reason = nullptr);

}  // namespace varnu

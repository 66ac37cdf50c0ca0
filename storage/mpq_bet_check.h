#pragma once

// Our look at an archive's BET table, the file table of format versions 3 and 4.
//
// Before StormLib loads it: StormLib copies the table's file flags, its file entries and its name
// hashes out of it by the counts its header gives, without holding them against the table's
// size; damaged archives have claimed gigabytes there, and StormLib then reads far past the
// table. So the counts must fit the table.
//
// Before the archive is listed: where StormLib finds the files through a HET table, our look
// at the classic tables cannot say what the listing will find (mpq_tables.h). What the BET
// table holds is then held against what the listing gives.
//
// A BET table starts with the 12 bytes every HET and BET table starts with: signature "BET\x1A",
// version, and the size of what follows. What follows is encrypted with the table hash of
// "(block table)" and, in version 4 when the stored size is smaller than that, packed (a method
// byte, then the data). It begins with 19 words, among them (from its start): 4 entry count,
// 12 bits an entry, 28 bit index of an entry's flag index, 48 bits of the flag index, 56 bits a
// name hash, 72 flag count. Then come the flags (a word each, MPQ_FILE_* bits), the entries and
// the name hashes (bit arrays, little-endian, bit 0 first), in that order.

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

/// The files the BET table at `offset` holds: its entries whose flags mark them as existing
/// (deleted ones do not count). Of a table betTableCountsFit admitted; 0 when it cannot be read
/// whole, or its entries do not hold their flag index where the header says: nothing then to
/// hold a listing against.
uint32_t betHeldFiles(const PositionedFile& file, uint64_t archiveStart, uint64_t offset, uint64_t stored);

}  // namespace varnu

#pragma once

// The ZIP subset that packs use: one disk, no encryption, members stored (method 0, read only)
// or raw-deflated (method 8). Every number is little-endian.
//
//   per member   local header (30 bytes) + name [+ ZIP64 extra] + compressed data
//   then         one central record (46 bytes) + name [+ ZIP64 extra] per member, same order
//   [ZIP64 end record (56 bytes) + ZIP64 locator (20 bytes)]
//   then         end record (22 bytes)
//
// Classic fields hold sizes and offsets in 32 bits and counts in 16 bits. A real extraction
// passes both (more than 65,535 files, more than 4 GiB), so a value that does not fit is written
// as the all-ones marker and recorded in full in the ZIP64 extra field (id 1: uncompressed size,
// compressed size, local header offset, each 8 bytes, only those marked) or in the ZIP64 end
// record. An archive inside the classic limits carries no ZIP64 record at all.
//
// Names are stored as bytes. A name that is valid UTF-8 and not plain ASCII has general-purpose
// flag bit 11 set in both headers, so other tools do not read it as code page 437.
//
// Other tools that write without knowing a member's size in advance set flag bit 3 and put its
// CRC and sizes in a data descriptor after its data: [signature] CRC, compressed size, uncompressed
// size, the sizes 8 bytes each where the local header has a ZIP64 field, else 4. Ours never do.

#include <cstdint>
#include <string>
#include <vector>

namespace varnu::assets {

inline constexpr uint32_t kZipLocalSignature = 0x04034b50;
inline constexpr uint32_t kZipCentralSignature = 0x02014b50;
inline constexpr uint32_t kZipEndSignature = 0x06054b50;
inline constexpr uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr uint16_t kZip64ExtraId = 0x0001;
// Info-ZIP's Unicode Path field: a version byte, the CRC-32 of the header's name, then the name
// as UTF-8, which some readers take in place of the header's. Ours never writes one.
inline constexpr uint16_t kZipUnicodePathId = 0x7075;

inline constexpr uint64_t kZipLocalHeaderSize = 30;
inline constexpr uint64_t kZipCentralRecordSize = 46;
inline constexpr uint64_t kZipEndRecordSize = 22;
inline constexpr uint64_t kZip64EndRecordSize = 56;
inline constexpr uint64_t kZip64LocatorSize = 20;

inline constexpr uint16_t kZipVersionClassic = 20;  // deflate
inline constexpr uint16_t kZipVersionZip64 = 45;
// The high byte of "version made by": the system the names come from. Unix, because some readers
// (Debian's unzip) take names "made by" MS-DOS as code page 437 even when flagged as UTF-8.
inline constexpr uint16_t kZipMadeByUnix = 3 << 8;

inline constexpr uint16_t kZipEncryptedFlag = 0x0001;         // general-purpose bit 0
inline constexpr uint16_t kZipDataDescriptorFlag = 0x0008;    // bit 3: CRC and sizes after the data
inline constexpr uint16_t kZipStrongEncryptionFlag = 0x0040;  // bit 6
inline constexpr uint16_t kZipUtf8NameFlag = 0x0800;          // bit 11
inline constexpr uint16_t kZipMaskedHeaderFlag = 0x2000;      // bit 13: local values hidden by encryption
inline constexpr uint32_t kZipDescriptorSignature = 0x08074b50;

// External attributes "made by" Unix hold the file's mode in the high 16 bits. Every member is a
// regular file readable by all (0100644): a Unix reader takes 0 as mode 0000 and unpacks files
// their own user may not read.
inline constexpr uint32_t kZipRegularFileAttributes = uint32_t(0100644) << 16;

inline constexpr uint32_t kZipMarker32 = 0xFFFFFFFF;
inline constexpr uint16_t kZipMarker16 = 0xFFFF;
inline constexpr uint64_t kZipMaxNameLength = 0xFFFF;  // no ZIP form holds a longer name

/// When the writer turns to ZIP64: a size or offset at or above `wide32`, a member count at or
/// above `wide16`. The format's own values are the markers themselves; tests lower them so that
/// a small archive takes the ZIP64 form.
struct ZipLimits {
    uint64_t wide32 = kZipMarker32;
    uint64_t wide16 = kZipMarker16;
};

/// One central directory record as the reader keeps it; ZIP64 values already resolved.
struct ZipEntry {
    std::string name;  // bytes as stored, "/" separators as stored
    uint16_t method = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;  // uncompressed
    uint64_t localHeaderOffset = 0;
    uint32_t crc32 = 0;  // of the uncompressed data, as recorded
};

/// What the writer notes for each member it has written.
struct ZipCentralRecord {
    std::string name;
    uint32_t crc32 = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint64_t localHeaderOffset = 0;
    // Both sizes stand in the local header's ZIP64 extra; the central record then gives them the
    // same way, so the two headers agree.
    bool zip64Sizes = false;
};

}  // namespace varnu::assets

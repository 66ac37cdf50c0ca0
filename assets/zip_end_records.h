#pragma once

// Finds an archive's central directory from its end records (layout in zip_format.h) so that
// every reader finds the same one. Readers look for it two ways: by the offsets the records
// state, or as the bytes that end right before the records (Info-ZIP's unzip and Python's zipfile,
// which take any difference for bytes put in front of the archive). A pack that holds a second
// directory, or a ZIP64 record where only some readers look, would show each of them other
// members. So only an archive that both ways read alike is taken:
//   - the end record is the last signature in the last 65,558 bytes (its 22 bytes and the longest
//     comment behind it, where zipfile looks); a signature after it with too few bytes left for a
//     record (where zipfile gives up while unzip goes on) refuses the archive;
//   - a ZIP64 locator right before it names a ZIP64 end record that ends where the locator begins
//     (zipfile reads the record there, unzip where the locator says);
//   - each field of the classic end record that does not hold the marker gives the ZIP64
//     record's value (unzip takes a plain field, zipfile the ZIP64 record whole);
//   - the directory ends exactly where the ZIP64 end record, or else the end record, begins.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

namespace varnu::assets {

inline constexpr const char* kZipDamagedMessage = "Not a zip file, or damaged.";
inline constexpr const char* kZipSeveralDisksMessage = "That zip is spread over several disks, which is not supported.";

/// The central directory as the end records name it: its records in all, its size and offset.
struct ZipDirectoryPlace {
    uint64_t total = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
};

/// Finds the end records of the archive of `fileSize` bytes (at least an end record's) read
/// through `in`, under the rules above, and the directory they name. False, with `error`:
/// kZipDamagedMessage when no end record is found, a record is unsound, the records disagree or
/// the directory does not end where they begin; kZipSeveralDisksMessage when they name another
/// disk; "The zip's directory points outside the file." when it runs past the file's end.
bool findZipDirectory(std::istream& in, uint64_t fileSize, ZipDirectoryPlace& place, std::string& error);

/// Reads up to `count` bytes at `offset` of `in`; returns how many came.
size_t readZipBytesAt(std::istream& in, uint64_t offset, uint8_t* into, size_t count);

}  // namespace varnu::assets

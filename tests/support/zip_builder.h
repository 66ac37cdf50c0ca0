#pragma once

// Builds ZIP archives with every recorded field open to change, for the reader's damaged-archive
// cases: a sound classic archive by default, one mutation per case.
//
//   ZipBuilder zip;
//   zip.deflated("a.txt", {1, 2, 3}).crc ^= 1;          // a member with a wrong CRC
//   zip.totalRecords = 0;
//   std::vector<uint8_t> archive = zip.bytes();
//
// Also the file trees the pack tests save and compare.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varnu::test {

class ZipBuilder {
public:
    struct Member {
        std::string name;
        std::vector<uint8_t> payload;  // the bytes after the local header, as stored
        uint16_t method = 8;
        uint16_t flags = 0;                        // general-purpose flags, both headers
        std::optional<std::string> localName;      // the local header's name; `name` unless set
        // The local header's own record of the member, where it differs from the central one.
        std::optional<uint16_t> localFlags;
        std::optional<uint16_t> localMethod;
        std::optional<uint32_t> localCrc;
        std::optional<uint32_t> localSize;
        std::optional<uint32_t> localCompressedSize;
        std::vector<uint8_t> descriptor;           // after the payload: a data descriptor, for flag bit 3
        uint16_t disk = 0;                         // the central record's disk where the member starts
        uint32_t crc = 0;
        uint32_t size = 0;            // recorded uncompressed size
        uint32_t compressedSize = 0;  // recorded; the payload's length unless changed
        uint32_t localSignature = 0x04034b50;
        uint32_t centralSignature = 0x02014b50;
        std::vector<uint8_t> localExtra;
        std::vector<uint8_t> centralExtra;
        std::optional<uint32_t> localHeaderOffset;  // recorded; where the header went unless set
        std::optional<size_t> headerOf;             // recorded: the header of the member at this index
    };

    /// A member raw-deflated from `data`, with its CRC and sizes.
    Member& deflated(const std::string& name, const std::vector<uint8_t>& data);
    /// A member stored as `data`, with its CRC and sizes.
    Member& stored(const std::string& name, const std::vector<uint8_t>& data);

    std::optional<uint16_t> totalRecords;      // the end record's count; members unless set
    std::optional<uint16_t> recordsOnDisk;     // the end record's count on this disk; totalRecords unless set
    uint16_t thisDisk = 0;                     // the end record's disk numbers
    uint16_t directoryDisk = 0;
    std::optional<uint32_t> directorySize;     // recorded; the real size unless set
    std::optional<uint32_t> directoryOffset;   // recorded; the real offset unless set
    std::vector<uint8_t> comment;              // after the end record (its length recorded)
    std::vector<uint8_t> beforeDirectory;      // between the last member and the directory
    std::vector<uint8_t> afterDirectory;       // between the directory and the end records

    /// A ZIP64 end record and its locator before the end record; the classic fields keep their
    /// plain values unless set.
    struct Zip64End {
        std::optional<uint64_t> total;         // the record's counts; the members unless set
        std::optional<uint64_t> size;          // the directory's, recorded; the real size unless set
        std::optional<uint64_t> offset;        // recorded; the real offset unless set
        std::vector<uint8_t> beforeLocator;    // between the record and its locator
        std::optional<uint64_t> recordOffset;  // the locator's; where the record went unless set
    };
    std::optional<Zip64End> zip64;

    std::vector<uint8_t> bytes() const;
    /// Where bytes() puts the directory, and its size, whatever the end records say.
    uint64_t realDirectoryOffset() const;
    uint64_t realDirectorySize() const;
    /// The directory record of the member at `index`, as bytes() writes it.
    std::vector<uint8_t> centralRecord(size_t index) const;

private:
    std::vector<uint32_t> localOffsets() const;  // each member's local header, then where they end
    std::vector<uint8_t> record(size_t index, const std::vector<uint32_t>& offsets) const;

    std::deque<Member> members_;  // a deque keeps the references handed out valid
};

/// The data descriptor of `m` as it stands after its data: with or without its signature, its
/// sizes in 4 or 8 bytes.
std::vector<uint8_t> dataDescriptor(const ZipBuilder::Member& m, bool signature, bool wideSizes);

/// A ZIP64 extra field (id 1) holding `values`, 8 bytes each.
std::vector<uint8_t> zip64Extra(const std::vector<uint64_t>& values);

/// An Info-ZIP Unicode Path extra field (id 0x7075) for a header named `headerName` (its CRC-32)
/// that gives the name `name`.
std::vector<uint8_t> unicodePathExtra(const std::string& headerName, const std::string& name);

/// A ZIP64 end record naming a directory of `total` records, `size` bytes at `offset`.
std::vector<uint8_t> zip64EndRecord(uint64_t total, uint64_t size, uint64_t offset);

/// The raw deflate of `data` (zlib, level 6), independent of the code under test.
std::vector<uint8_t> rawDeflateForTest(const std::vector<uint8_t>& data);
/// The raw inflate of `deflated` (zlib), expected to give at most `size` bytes; nothing unless it is
/// exactly one whole deflate stream.
std::optional<std::vector<uint8_t>> rawInflateForTest(const std::vector<uint8_t>& deflated, size_t size);
uint32_t crc32ForTest(const std::vector<uint8_t>& data);

using FileTree = std::map<std::string, std::vector<uint8_t>>;  // "/"-joined relative path -> content

/// Writes every file of `tree` below `folder`.
void writeTree(const std::string& folder, const FileTree& tree);
/// Every regular file below `folder` (links not followed), by relative path.
FileTree readTree(const std::string& folder);
/// Writes `bytes` over the file at `path` where its bytes stand: the same file, not truncated
/// first, as an editor that saves in place does.
void overwriteInPlace(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace varnu::test

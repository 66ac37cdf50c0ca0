/*
 * Builds MPQ update patches for fixtures and the stored data of the members that hold them. A
 * patch is a "PTCH" header with both sizes, an MD5 block of the old and new file, and an "XFRM"
 * block. That block holds either the whole new file ("COPY") or a bsdiff stream ("BSD0"),
 * optionally run-length packed. bsdiffStream serializes BsdiffParts exactly as given, so header
 * sizes may disagree with the blocks. mpqPaddedBsd0Patch and mpqPatchMovingBack use this to write
 * streams with unread padding or a move before the file start. mpqUpdateMemberData wraps a
 * finished patch in patch information and zlib-packed sectors.
 */
#include "tests/support/mpq_patch.h"

#include <algorithm>
#include <stdexcept>

#include <StormLib.h>

#include "core/byte_reader.h"
#include "core/md5.h"
#include "tests/support/byte_writer.h"

namespace varnu::test {

namespace {

// Four u32-sized fields: this size, the flags, the patch size, then the 16-byte MD5 of the patch.
constexpr uint32_t kPatchInfoBytes = 28;
constexpr uint32_t kPatchInfoFlags = 0x80000000;  // what the game's own updates carry
// PTCH block 16 + MD5_ block 40 + XFRM tag, size and type 12 = 68, up to where the transform
// starts.
constexpr uint32_t kPatchHeaderBytes = 68;
constexpr size_t kSectorBytes = 4096;              // MpqBuilder's sector size
// A code keeps the run length minus one in 7 bits, so runs are capped at 128.
constexpr size_t kLongestLiteralRun = 128;
constexpr size_t kLongestZeroRun = 128;

// One control record: the common length as additions, the rest of the new file as a copy.
BsdiffParts bsdiffPartsBetween(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
    // For 5 old and 8 new bytes: record {5, 3, 0}, 5 diff bytes, and the last 3 new bytes as
    // extra; a shorter new file gives add = new size and no extra.
    const size_t common = std::min(before.size(), after.size());
    BsdiffParts parts;
    parts.records = {{static_cast<uint32_t>(common), static_cast<uint32_t>(after.size() - common), 0}};
    // Differences wrap modulo 256, so adding them back to the old bytes restores the new ones.
    for (size_t i = 0; i < common; ++i) parts.diff.push_back(static_cast<uint8_t>(after[i] - before[i]));
    parts.extra.assign(after.begin() + static_cast<std::ptrdiff_t>(common), after.end());
    parts.newSize = after.size();
    return parts;
}

// `bytes` packed with zlib as StormLib packs a sector: its method byte first; the bytes as they
// are when packing does not make them smaller.
std::vector<uint8_t> packSector(const uint8_t* bytes, size_t size) {
    // Headroom for data that grows when packed.
    std::vector<uint8_t> packed(size + 64);
    int packedSize = static_cast<int>(packed.size());
    int level = 0;
    // Keeps the raw bytes when compression fails or saves nothing, matching the sector as stored.
    if (!SCompCompress(packed.data(), &packedSize, const_cast<uint8_t*>(bytes), static_cast<int>(size),
                       MPQ_COMPRESSION_ZLIB, 0, level) ||
        packedSize <= 0 || static_cast<size_t>(packedSize) >= size) {
        return std::vector<uint8_t>(bytes, bytes + size);
    }
    packed.resize(static_cast<size_t>(packedSize));
    return packed;
}

}  // namespace

std::vector<uint8_t> bsdiffStream(const BsdiffParts& parts) {
    constexpr uint64_t kRecordBytes = 12;
    ByteWriter stream;
    // 32-byte header: magic, control size, diff size, new size; the extra block's size is not
    // stated and is whatever follows the diff.
    stream.str("BSDIFF40").u64(parts.controlBytes.value_or(parts.records.size() * kRecordBytes));
    stream.u64(parts.diffBytes.value_or(parts.diff.size())).u64(parts.newSize);
    for (const BsdiffRecord& record : parts.records) stream.u32(record.add).u32(record.extra).u32(record.move);
    return stream.bytes(parts.diff).bytes(parts.extra).take();
}

namespace {

// The run-length codes of `size` bytes at `bytes`: zero runs as one code, everything else
// literally.
void appendBsd0Codes(ByteWriter& packed, const uint8_t* bytes, size_t size) {
    // Code byte below 0x80: a run of value + 1 zeros; 0x80 | n: n + 1 literal bytes follow. {0, 0,
    // 5, 7} becomes 0x01, 0x81, 5, 7.
    size_t at = 0;
    while (at < size) {
        size_t zeros = 0;
        while (at + zeros < size && bytes[at + zeros] == 0 && zeros < kLongestZeroRun) ++zeros;
        if (zeros > 0) {
            packed.u8(static_cast<uint8_t>(zeros - 1));
            at += zeros;
            continue;
        }
        size_t literal = 0;
        while (at + literal < size && bytes[at + literal] != 0 && literal < kLongestLiteralRun) ++literal;
        // The run is at least one byte long, since a zero at `at` would have been taken as a zero
        // run.
        packed.u8(static_cast<uint8_t>(0x80 | (literal - 1))).bytes(bytes + at, literal);
        at += literal;
    }
}

// A BSD0 patch whose transform is `transform`, which unpacks to `unpackedSize` bytes.
std::vector<uint8_t> bsd0PatchWith(const std::vector<uint8_t>& before, uint32_t sizeAfter,
                                   const varnu::Md5Digest& md5After, const std::vector<uint8_t>& transform,
                                   uint32_t unpackedSize) {
    const varnu::Md5Digest md5Before = varnu::md5Of(before);
    ByteWriter patch;
    // The patch size counts the unpacked transform, not the bytes written here.
    patch.str("PTCH").u32(kPatchHeaderBytes + unpackedSize);
    patch.u32(static_cast<uint32_t>(before.size())).u32(sizeAfter);
    // 40 = tag 4 + size 4 + two 16-byte digests.
    patch.str("MD5_").u32(40).bytes(md5Before.data(), md5Before.size()).bytes(md5After.data(), md5After.size());
    patch.str("XFRM").u32(12 + static_cast<uint32_t>(transform.size())).str("BSD0").bytes(transform);
    return patch.take();
}

}  // namespace

std::vector<uint8_t> packBsd0(const std::vector<uint8_t>& stream) {
    ByteWriter packed;
    // The unpacked length leads, then the codes.
    packed.u32(static_cast<uint32_t>(stream.size()));
    appendBsd0Codes(packed, stream.data(), stream.size());
    return packed.take();
}

std::vector<uint8_t> mpqBsd0Patch(const std::vector<uint8_t>& before, uint32_t sizeAfter,
                                  const varnu::Md5Digest& md5After, const std::vector<uint8_t>& stream, bool packed) {
    // The stated unpacked size is the stream's length whether or not it is packed.
    return bsd0PatchWith(before, sizeAfter, md5After, packed ? packBsd0(stream) : stream,
                         static_cast<uint32_t>(stream.size()));
}

std::vector<uint8_t> mpqPaddedBsd0Patch(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                                        uint32_t padding) {
    // The padding lies between the record and the diff block; it is packed as it is made, never
    // held unpacked.
    BsdiffParts parts = bsdiffPartsBetween(before, after);
    constexpr size_t kHeaderBytes = 32, kRecordBytes = 12;
    // The control size claims the padding too, so a reader must skip it to reach the diff block.
    parts.controlBytes = kRecordBytes + uint64_t(padding);
    const std::vector<uint8_t> stream = bsdiffStream(parts);
    // 32-byte stream header plus the one 12-byte record = 44.
    const size_t recordEnd = kHeaderBytes + kRecordBytes;
    // Counts padding that the built stream never holds; it exists only as zero-run codes.
    const uint32_t unpacked = static_cast<uint32_t>(stream.size() + padding);
    ByteWriter packed;
    packed.u32(unpacked);
    appendBsd0Codes(packed, stream.data(), recordEnd);
    // A padding of 300 gives codes 127, 127, 43 (128 + 128 + 44 zeros).
    for (uint64_t left = padding; left > 0;) {
        const uint64_t run = std::min<uint64_t>(left, kLongestZeroRun);
        packed.u8(static_cast<uint8_t>(run - 1));
        left -= run;
    }
    appendBsd0Codes(packed, stream.data() + recordEnd, stream.size() - recordEnd);
    return bsd0PatchWith(before, static_cast<uint32_t>(after.size()), varnu::md5Of(after), packed.take(), unpacked);
}

std::vector<uint8_t> mpqPatchMovingBack(const std::vector<uint8_t>& before, uint32_t newSize) {
    BsdiffParts parts;
    // Bit 31 plus 0x1000: back by 4096 before adding anything, then add newSize bytes from there.
    parts.records = {{0, 0, 0x80001000}, {newSize, 0, 0}};
    // All-zero diff bytes; their MD5 is given as the result's.
    parts.diff.assign(newSize, 0);
    parts.newSize = newSize;
    return mpqBsd0Patch(before, newSize, varnu::md5Of(parts.diff), bsdiffStream(parts), false);
}

uint32_t mpqPatchSizeAfter(const std::vector<uint8_t>& patch) {
    // Needs the 16 bytes up to and including the size-after field.
    if (patch.size() < mpq_patch_header::kSizeAfter + 4) throw std::runtime_error("no patch header");
    return varnu::loadU32LE(patch.data() + mpq_patch_header::kSizeAfter);
}

void putU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    if (offset + 4 > bytes.size()) throw std::runtime_error("putU32 past the end");
    // Little-endian: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<uint8_t> mpqPatch(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                              MpqPatchKind kind) {
    if (kind != MpqPatchKind::Copy) {
        const std::vector<uint8_t> stream = bsdiffStream(bsdiffPartsBetween(before, after));
        // Bsd0Unpacked never packs; Bsd0 packs only when the codes come out shorter than the
        // stream.
        const bool packed = kind == MpqPatchKind::Bsd0 && packBsd0(stream).size() < stream.size();
        return mpqBsd0Patch(before, static_cast<uint32_t>(after.size()), varnu::md5Of(after), stream, packed);
    }
    const varnu::Md5Digest md5Before = varnu::md5Of(before);
    const varnu::Md5Digest md5After = varnu::md5Of(after);
    ByteWriter patch;
    // The COPY transform is the whole new file, so the patch size is 68 + its length.
    patch.str("PTCH").u32(kPatchHeaderBytes + static_cast<uint32_t>(after.size()));
    patch.u32(static_cast<uint32_t>(before.size())).u32(static_cast<uint32_t>(after.size()));
    patch.str("MD5_").u32(40).bytes(md5Before.data(), md5Before.size()).bytes(md5After.data(), md5After.size());
    patch.str("XFRM").u32(12 + static_cast<uint32_t>(after.size())).str("COPY").bytes(after);
    return patch.take();
}

std::vector<uint8_t> mpqUpdateMemberData(const std::vector<uint8_t>& patch, bool singleUnit) {
    const varnu::Md5Digest md5 = varnu::md5Of(patch);
    ByteWriter data;
    data.u32(kPatchInfoBytes).u32(kPatchInfoFlags).u32(static_cast<uint32_t>(patch.size()));
    data.bytes(md5.data(), md5.size());
    // One zlib unit for the whole patch, with no sector table.
    if (singleUnit) return data.bytes(packSector(patch.data(), patch.size())).take();
    std::vector<std::vector<uint8_t>> sectors;
    for (size_t at = 0; at < patch.size(); at += kSectorBytes) {
        sectors.push_back(packSector(patch.data() + at, std::min(kSectorBytes, patch.size() - at)));
    }
    // The table has one entry per sector plus an end, offsets counted from the table's start:
    // sectors packed to 100 and 60 bytes give 12, 112, 172.
    uint32_t offset = static_cast<uint32_t>(4 * (sectors.size() + 1));
    data.u32(offset);
    for (const std::vector<uint8_t>& sector : sectors) {
        offset += static_cast<uint32_t>(sector.size());
        data.u32(offset);
    }
    for (const std::vector<uint8_t>& sector : sectors) data.bytes(sector);
    return data.take();
}

}  // namespace varnu::test

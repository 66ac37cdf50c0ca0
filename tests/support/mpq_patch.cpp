#include "tests/support/mpq_patch.h"

#include <algorithm>
#include <stdexcept>

#include <StormLib.h>

#include "core/byte_reader.h"
#include "core/md5.h"
#include "tests/support/byte_writer.h"

namespace varnu::test {

namespace {

constexpr uint32_t kPatchInfoBytes = 28;
constexpr uint32_t kPatchInfoFlags = 0x80000000;  // what the game's own updates carry
constexpr uint32_t kPatchHeaderBytes = 68;
constexpr size_t kSectorBytes = 4096;              // MpqBuilder's sector size
constexpr size_t kLongestLiteralRun = 128;
constexpr size_t kLongestZeroRun = 128;

// One control record: the common length as additions, the rest of the new file as a copy.
std::vector<uint8_t> bsdiffStreamBetween(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
    const size_t common = std::min(before.size(), after.size());
    BsdiffParts parts;
    parts.records = {{static_cast<uint32_t>(common), static_cast<uint32_t>(after.size() - common), 0}};
    for (size_t i = 0; i < common; ++i) parts.diff.push_back(static_cast<uint8_t>(after[i] - before[i]));
    parts.extra.assign(after.begin() + static_cast<std::ptrdiff_t>(common), after.end());
    parts.newSize = after.size();
    return bsdiffStream(parts);
}

// `bytes` packed with zlib as StormLib packs a sector: its method byte first; the bytes as they
// are when packing does not make them smaller.
std::vector<uint8_t> packSector(const uint8_t* bytes, size_t size) {
    std::vector<uint8_t> packed(size + 64);
    int packedSize = static_cast<int>(packed.size());
    int level = 0;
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
    stream.str("BSDIFF40").u64(parts.controlBytes.value_or(parts.records.size() * kRecordBytes));
    stream.u64(parts.diffBytes.value_or(parts.diff.size())).u64(parts.newSize);
    for (const BsdiffRecord& record : parts.records) stream.u32(record.add).u32(record.extra).u32(record.move);
    return stream.bytes(parts.diff).bytes(parts.extra).take();
}

std::vector<uint8_t> packBsd0(const std::vector<uint8_t>& stream) {
    ByteWriter packed;
    packed.u32(static_cast<uint32_t>(stream.size()));
    size_t at = 0;
    while (at < stream.size()) {
        size_t zeros = 0;
        while (at + zeros < stream.size() && stream[at + zeros] == 0 && zeros < kLongestZeroRun) ++zeros;
        if (zeros > 0) {
            packed.u8(static_cast<uint8_t>(zeros - 1));
            at += zeros;
            continue;
        }
        size_t literal = 0;
        while (at + literal < stream.size() && stream[at + literal] != 0 && literal < kLongestLiteralRun) ++literal;
        packed.u8(static_cast<uint8_t>(0x80 | (literal - 1))).bytes(stream.data() + at, literal);
        at += literal;
    }
    return packed.take();
}

std::vector<uint8_t> mpqBsd0Patch(const std::vector<uint8_t>& before, uint32_t sizeAfter,
                                  const varnu::Md5Digest& md5After, const std::vector<uint8_t>& stream, bool packed) {
    const std::vector<uint8_t> transform = packed ? packBsd0(stream) : stream;
    const varnu::Md5Digest md5Before = varnu::md5Of(before);
    ByteWriter patch;
    patch.str("PTCH").u32(kPatchHeaderBytes + static_cast<uint32_t>(stream.size()));
    patch.u32(static_cast<uint32_t>(before.size())).u32(sizeAfter);
    patch.str("MD5_").u32(40).bytes(md5Before.data(), md5Before.size()).bytes(md5After.data(), md5After.size());
    patch.str("XFRM").u32(12 + static_cast<uint32_t>(transform.size())).str("BSD0").bytes(transform);
    return patch.take();
}

std::vector<uint8_t> mpqPatchMovingBack(const std::vector<uint8_t>& before, uint32_t newSize) {
    BsdiffParts parts;
    parts.records = {{0, 0, 0x80001000}, {newSize, 0, 0}};
    parts.diff.assign(newSize, 0);
    parts.newSize = newSize;
    return mpqBsd0Patch(before, newSize, varnu::md5Of(parts.diff), bsdiffStream(parts), false);
}

uint32_t mpqPatchSizeAfter(const std::vector<uint8_t>& patch) {
    if (patch.size() < mpq_patch_header::kSizeAfter + 4) throw std::runtime_error("no patch header");
    return varnu::loadU32LE(patch.data() + mpq_patch_header::kSizeAfter);
}

void putU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    if (offset + 4 > bytes.size()) throw std::runtime_error("putU32 past the end");
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<uint8_t> mpqPatch(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                              MpqPatchKind kind) {
    if (kind != MpqPatchKind::Copy) {
        const std::vector<uint8_t> stream = bsdiffStreamBetween(before, after);
        const bool packed = kind == MpqPatchKind::Bsd0 && packBsd0(stream).size() < stream.size();
        return mpqBsd0Patch(before, static_cast<uint32_t>(after.size()), varnu::md5Of(after), stream, packed);
    }
    const varnu::Md5Digest md5Before = varnu::md5Of(before);
    const varnu::Md5Digest md5After = varnu::md5Of(after);
    ByteWriter patch;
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
    if (singleUnit) return data.bytes(packSector(patch.data(), patch.size())).take();
    std::vector<std::vector<uint8_t>> sectors;
    for (size_t at = 0; at < patch.size(); at += kSectorBytes) {
        sectors.push_back(packSector(patch.data() + at, std::min(kSectorBytes, patch.size() - at)));
    }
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

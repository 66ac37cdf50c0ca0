#include "tests/support/mpq_patch.h"

#include <algorithm>
#include <stdexcept>

#include <StormLib.h>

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
std::vector<uint8_t> bsdiffStream(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
    const size_t common = std::min(before.size(), after.size());
    constexpr uint64_t kControlBytes = 12;
    ByteWriter stream;
    stream.str("BSDIFF40").u64(kControlBytes).u64(common).u64(after.size());
    stream.u32(static_cast<uint32_t>(common)).u32(static_cast<uint32_t>(after.size() - common)).u32(0);
    for (size_t i = 0; i < common; ++i) stream.u8(static_cast<uint8_t>(after[i] - before[i]));
    stream.bytes(after.data() + common, after.size() - common);
    return stream.take();
}

// The run-length packing of a BSD0 transform: zero runs as one code, everything else literally.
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

void putU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    if (offset + 4 > bytes.size()) throw std::runtime_error("putU32 past the end");
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<uint8_t> mpqPatch(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                              MpqPatchKind kind) {
    std::vector<uint8_t> transform = after;
    uint32_t patchSize = kPatchHeaderBytes + static_cast<uint32_t>(after.size());
    if (kind == MpqPatchKind::Bsd0) {
        const std::vector<uint8_t> stream = bsdiffStream(before, after);
        patchSize = kPatchHeaderBytes + static_cast<uint32_t>(stream.size());
        std::vector<uint8_t> packed = packBsd0(stream);
        transform = packed.size() < stream.size() ? std::move(packed) : stream;
    }
    const varnu::Md5Digest md5Before = varnu::md5Of(before);
    const varnu::Md5Digest md5After = varnu::md5Of(after);
    ByteWriter patch;
    patch.str("PTCH").u32(patchSize).u32(static_cast<uint32_t>(before.size())).u32(static_cast<uint32_t>(after.size()));
    patch.str("MD5_").u32(40).bytes(md5Before.data(), md5Before.size()).bytes(md5After.data(), md5After.size());
    patch.str("XFRM").u32(12 + static_cast<uint32_t>(transform.size()));
    patch.str(kind == MpqPatchKind::Copy ? "COPY" : "BSD0").bytes(transform);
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

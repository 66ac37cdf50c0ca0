#include "tests/support/mpq_patch.h"

#include <algorithm>
#include <stdexcept>

#include <StormLib.h>

#include "core/md5.h"

namespace varnu::test {

namespace {

constexpr uint32_t kPatchInfoBytes = 28;
constexpr uint32_t kPatchInfoFlags = 0x80000000;  // what the game's own updates carry
constexpr uint32_t kPatchHeaderBytes = 68;
constexpr size_t kSectorBytes = 4096;              // MpqBuilder's sector size
constexpr size_t kLongestLiteralRun = 128;
constexpr size_t kLongestZeroRun = 128;

void appendU32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

void appendU64(std::vector<uint8_t>& bytes, uint64_t value) {
    appendU32(bytes, static_cast<uint32_t>(value));
    appendU32(bytes, static_cast<uint32_t>(value >> 32));
}

void appendText(std::vector<uint8_t>& bytes, const char* text) {
    while (*text) bytes.push_back(static_cast<uint8_t>(*text++));
}

// One control record: the common length as additions, the rest of the new file as a copy.
std::vector<uint8_t> bsdiffStream(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
    const size_t common = std::min(before.size(), after.size());
    std::vector<uint8_t> control;
    appendU32(control, static_cast<uint32_t>(common));
    appendU32(control, static_cast<uint32_t>(after.size() - common));
    appendU32(control, 0);
    std::vector<uint8_t> stream;
    appendText(stream, "BSDIFF40");
    appendU64(stream, control.size());
    appendU64(stream, common);
    appendU64(stream, after.size());
    stream.insert(stream.end(), control.begin(), control.end());
    for (size_t i = 0; i < common; ++i) stream.push_back(static_cast<uint8_t>(after[i] - before[i]));
    stream.insert(stream.end(), after.begin() + static_cast<std::ptrdiff_t>(common), after.end());
    return stream;
}

// The run-length packing of a BSD0 transform: zero runs as one code, everything else literally.
std::vector<uint8_t> packBsd0(const std::vector<uint8_t>& stream) {
    std::vector<uint8_t> packed;
    appendU32(packed, static_cast<uint32_t>(stream.size()));
    size_t at = 0;
    while (at < stream.size()) {
        size_t zeros = 0;
        while (at + zeros < stream.size() && stream[at + zeros] == 0 && zeros < kLongestZeroRun) ++zeros;
        if (zeros > 0) {
            packed.push_back(static_cast<uint8_t>(zeros - 1));
            at += zeros;
            continue;
        }
        size_t literal = 0;
        while (at + literal < stream.size() && stream[at + literal] != 0 && literal < kLongestLiteralRun) ++literal;
        packed.push_back(static_cast<uint8_t>(0x80 | (literal - 1)));
        packed.insert(packed.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                      stream.begin() + static_cast<std::ptrdiff_t>(at + literal));
        at += literal;
    }
    return packed;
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
    std::vector<uint8_t> patch;
    appendText(patch, "PTCH");
    appendU32(patch, patchSize);
    appendU32(patch, static_cast<uint32_t>(before.size()));
    appendU32(patch, static_cast<uint32_t>(after.size()));
    appendText(patch, "MD5_");
    appendU32(patch, 40);
    const varnu::Md5Digest md5Before = varnu::md5Of(before);
    const varnu::Md5Digest md5After = varnu::md5Of(after);
    patch.insert(patch.end(), md5Before.begin(), md5Before.end());
    patch.insert(patch.end(), md5After.begin(), md5After.end());
    appendText(patch, "XFRM");
    appendU32(patch, 12 + static_cast<uint32_t>(transform.size()));
    appendText(patch, kind == MpqPatchKind::Copy ? "COPY" : "BSD0");
    patch.insert(patch.end(), transform.begin(), transform.end());
    return patch;
}

std::vector<uint8_t> mpqUpdateMemberData(const std::vector<uint8_t>& patch, bool singleUnit) {
    std::vector<uint8_t> data;
    appendU32(data, kPatchInfoBytes);
    appendU32(data, kPatchInfoFlags);
    appendU32(data, static_cast<uint32_t>(patch.size()));
    const varnu::Md5Digest md5 = varnu::md5Of(patch);
    data.insert(data.end(), md5.begin(), md5.end());
    if (singleUnit) {
        const std::vector<uint8_t> packed = packSector(patch.data(), patch.size());
        data.insert(data.end(), packed.begin(), packed.end());
        return data;
    }
    std::vector<std::vector<uint8_t>> sectors;
    for (size_t at = 0; at < patch.size(); at += kSectorBytes) {
        sectors.push_back(packSector(patch.data() + at, std::min(kSectorBytes, patch.size() - at)));
    }
    uint32_t offset = static_cast<uint32_t>(4 * (sectors.size() + 1));
    appendU32(data, offset);
    for (const std::vector<uint8_t>& sector : sectors) {
        offset += static_cast<uint32_t>(sector.size());
        appendU32(data, offset);
    }
    for (const std::vector<uint8_t>& sector : sectors) data.insert(data.end(), sector.begin(), sector.end());
    return data;
}

}  // namespace varnu::test

#include "storage/mpq_bet_check.h"

#include <algorithm>
#include <vector>

#include <StormLib.h>
#include <zlib.h>

#include "core/byte_reader.h"
#include "storage/mpq_crypt.h"
#include "storage/mpq_unpack_limit.h"
#include "storage/refuse.h"

namespace varnu {

namespace {

constexpr uint64_t kCommonHeaderBytes = 12;  // signature, version, size of what follows
constexpr uint64_t kDataSizeAt = 8;
constexpr uint64_t kBetHeaderBytes = 19 * 4;
constexpr uint64_t kEntryCountAt = 4;
constexpr uint64_t kEntryBitsAt = 12;
constexpr uint64_t kFlagIndexBitAt = 28;
constexpr uint64_t kFlagIndexBitsAt = 48;
constexpr uint64_t kNameHashBitsAt = 56;
constexpr uint64_t kFlagCountAt = 72;
constexpr uint8_t kZlibMethod = 0x02;
// A packed table's header unpacks from its first few hundred bytes; this is ample.
constexpr uint64_t kPackedHeadBytes = 4096;

uint64_t bytesOfBits(uint64_t bits) { return (bits + 7) / 8; }

// Where a BET table's body (what follows its 12-byte start) lies, and how it is stored.
struct BetBody {
    uint64_t at = 0;       // from the file's start
    uint64_t size = 0;     // unpacked, as the start states it
    uint64_t stored = 0;   // as the archive's header states it; 0 for none
    bool packed = false;
};

bool locateBody(const PositionedFile& file, uint64_t archiveStart, uint64_t offset, uint64_t stored, BetBody& body,
                std::string* reason) {
    const uint64_t at = archiveStart + offset;
    std::vector<uint8_t> bytes;
    if (!file.read(at, kCommonHeaderBytes, bytes) || bytes.size() != kCommonHeaderBytes) {
        return refuse(reason, "the BET table is cut short");
    }
    body.at = at + kCommonHeaderBytes;
    body.size = loadU32LE(bytes.data() + kDataSizeAt);
    body.stored = stored;
    body.packed = stored != 0 && stored < kCommonHeaderBytes + body.size;
    return true;
}

// Unpacks the first `want` bytes of a zlib stream into `out`; false when it does not give that
// many.
bool inflateHead(const uint8_t* data, size_t size, uint64_t want, std::vector<uint8_t>& out) {
    // Room beyond what the stream can unpack to is never set aside for a packed table.
    if (want > mostUnpackedBytes(MPQ_COMPRESSION_ZLIB, size)) return false;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    out.assign(want, 0);
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    int result = Z_OK;
    while (result == Z_OK && stream.avail_out > 0) result = inflate(&stream, Z_NO_FLUSH);
    const bool whole = stream.avail_out == 0;
    inflateEnd(&stream);
    return whole;
}

// The first `want` bytes of the body, decrypted and unpacked; a packed body is unpacked from at
// most `packedRead` of its stored bytes. False, with the reason, when they are not all there.
bool readBody(const PositionedFile& file, const BetBody& body, uint64_t want, uint64_t packedRead,
              std::vector<uint8_t>& out, std::string* reason) {
    // The cipher runs word by word from the start, so the first words decrypt on their own; a
    // last word cut short by the table's own size stays as it is stored.
    const uint64_t readable = body.packed ? packedRead : std::min((want + 3) / 4 * 4, body.size);
    std::vector<uint8_t> bytes;
    if (!file.read(body.at, readable, bytes) || bytes.size() != readable || (!body.packed && readable < want)) {
        return refuse(reason, "the BET table is cut short");
    }
    mpqDecrypt(bytes.data(), bytes.size() / 4, mpqHashString("(block table)", MpqHashKind::TableKey));
    if (!body.packed) {
        bytes.resize(want);
        out = std::move(bytes);
        return true;
    }
    if (bytes.empty() || bytes[0] != kZlibMethod) {
        return refuse(reason, "the BET table is packed in a way that cannot be checked");
    }
    if (!inflateHead(bytes.data() + 1, bytes.size() - 1, want, out)) {
        return refuse(reason, "the BET table does not unpack");
    }
    return true;
}

// `count` bits (at most 32) from bit `at` of `bits` on, bit 0 of each byte first.
uint32_t bitsAt(const std::vector<uint8_t>& bits, uint64_t at, uint32_t count) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t bit = at + i;
        value |= uint32_t((bits[bit / 8] >> (bit % 8)) & 1) << i;
    }
    return value;
}

}  // namespace

bool betTableCountsFit(const PositionedFile& file, uint64_t archiveStart, uint64_t offset, uint64_t stored,
                       std::string* reason) {
    BetBody body;
    if (!locateBody(file, archiveStart, offset, stored, body, reason)) return false;
    if (body.size < kBetHeaderBytes) return refuse(reason, "the BET table is cut short");
    std::vector<uint8_t> header;
    const uint64_t packedRead = std::min(stored - kCommonHeaderBytes, kPackedHeadBytes);
    if (!readBody(file, body, kBetHeaderBytes, packedRead, header, reason)) return false;
    const uint64_t entries = loadU32LE(header.data() + kEntryCountAt);
    const uint64_t needed = kBetHeaderBytes + 4 * uint64_t(loadU32LE(header.data() + kFlagCountAt)) +
                            bytesOfBits(entries * loadU32LE(header.data() + kEntryBitsAt)) +
                            bytesOfBits(entries * loadU32LE(header.data() + kNameHashBitsAt));
    if (needed > body.size) return refuse(reason, "the BET table's counts do not fit it");
    return true;
}

uint32_t betHeldFiles(const PositionedFile& file, uint64_t archiveStart, uint64_t offset, uint64_t stored) {
    BetBody body;
    if (!locateBody(file, archiveStart, offset, stored, body, nullptr)) return 0;
    if (body.packed && stored < kCommonHeaderBytes) return 0;
    const uint64_t packedBytes = body.packed ? stored - kCommonHeaderBytes : 0;
    std::vector<uint8_t> header;
    if (!readBody(file, body, kBetHeaderBytes, std::min(packedBytes, kPackedHeadBytes), header, nullptr)) return 0;
    const uint64_t entries = loadU32LE(header.data() + kEntryCountAt);
    const uint64_t entryBits = loadU32LE(header.data() + kEntryBitsAt);
    const uint64_t flagIndexAt = loadU32LE(header.data() + kFlagIndexBitAt);
    const uint32_t flagIndexBits = loadU32LE(header.data() + kFlagIndexBitsAt);
    const uint64_t flagCount = loadU32LE(header.data() + kFlagCountAt);
    if (flagIndexBits > 32 || flagIndexAt + flagIndexBits > entryBits) return 0;
    const uint64_t flagsEnd = kBetHeaderBytes + 4 * flagCount;
    const uint64_t needed = flagsEnd + bytesOfBits(entries * entryBits);
    std::vector<uint8_t> table;
    if (needed > body.size || !readBody(file, body, needed, packedBytes, table, nullptr)) return 0;

    const auto exists = [&table, flagCount](uint64_t flagIndex) {
        if (flagIndex >= flagCount) return false;
        return (loadU32LE(table.data() + kBetHeaderBytes + 4 * flagIndex) & MPQ_FILE_EXISTS) != 0;
    };
    // Without bits for it, every entry's flag index is 0.
    if (flagIndexBits == 0) return exists(0) ? static_cast<uint32_t>(entries) : 0;
    uint32_t held = 0;
    for (uint64_t i = 0; i < entries; ++i) {
        if (exists(bitsAt(table, 8 * flagsEnd + i * entryBits + flagIndexAt, flagIndexBits))) ++held;
    }
    return held;
}

}  // namespace varnu

#include "storage/mpq_bet_check.h"

#include <algorithm>
#include <vector>

#include <zlib.h>

#include "core/byte_reader.h"
#include "storage/mpq_crypt.h"
#include "storage/refuse.h"

namespace varnu {

namespace {

constexpr uint64_t kCommonHeaderBytes = 12;  // signature, version, size of what follows
constexpr uint64_t kDataSizeAt = 8;
constexpr uint64_t kBetHeaderBytes = 19 * 4;
constexpr uint64_t kEntryCountAt = 4;
constexpr uint64_t kEntryBitsAt = 12;
constexpr uint64_t kNameHashBitsAt = 56;
constexpr uint64_t kFlagCountAt = 72;
constexpr uint8_t kZlibMethod = 0x02;
// A packed table's header unpacks from its first few hundred bytes; this is ample.
constexpr uint64_t kPackedHeadBytes = 4096;

// Unpacks the first kBetHeaderBytes of a zlib stream into `header`; false when it does not
// give that many.
bool inflateHead(const uint8_t* data, size_t size, std::vector<uint8_t>& header) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    header.assign(kBetHeaderBytes, 0);
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = header.data();
    stream.avail_out = static_cast<uInt>(header.size());
    int result = Z_OK;
    while (result == Z_OK && stream.avail_out > 0) result = inflate(&stream, Z_NO_FLUSH);
    const bool whole = stream.avail_out == 0;
    inflateEnd(&stream);
    return whole;
}

uint64_t bytesOfBits(uint64_t bits) { return (bits + 7) / 8; }

}  // namespace

bool betTableCountsFit(const PositionedFile& file, uint64_t archiveStart, uint64_t offset, uint64_t stored,
                       std::string* reason) {
    const uint64_t at = archiveStart + offset;
    std::vector<uint8_t> bytes;
    if (!file.read(at, kCommonHeaderBytes, bytes) || bytes.size() != kCommonHeaderBytes) {
        return refuse(reason, "the BET table is cut short");
    }
    const uint64_t dataSize = loadU32LE(bytes.data() + kDataSizeAt);
    const bool packed = stored != 0 && stored < kCommonHeaderBytes + dataSize;
    const uint64_t readable = packed ? std::min(stored - kCommonHeaderBytes, kPackedHeadBytes) : kBetHeaderBytes;
    if (dataSize < kBetHeaderBytes || !file.read(at + kCommonHeaderBytes, readable, bytes) || bytes.size() != readable) {
        return refuse(reason, "the BET table is cut short");
    }
    // The cipher runs word by word from the start, so the first words decrypt on their own.
    mpqDecrypt(bytes.data(), bytes.size() / 4, mpqHashString("(block table)", MpqHashKind::TableKey));
    std::vector<uint8_t> header;
    if (!packed) {
        header = std::move(bytes);
    } else if (bytes.empty() || bytes[0] != kZlibMethod) {
        return refuse(reason, "the BET table is packed in a way that cannot be checked");
    } else if (!inflateHead(bytes.data() + 1, bytes.size() - 1, header)) {
        return refuse(reason, "the BET table does not unpack");
    }
    const uint64_t entries = loadU32LE(header.data() + kEntryCountAt);
    const uint64_t needed = kBetHeaderBytes + 4 * uint64_t(loadU32LE(header.data() + kFlagCountAt)) +
                            bytesOfBits(entries * loadU32LE(header.data() + kEntryBitsAt)) +
                            bytesOfBits(entries * loadU32LE(header.data() + kNameHashBitsAt));
    if (needed > dataSize) return refuse(reason, "the BET table's counts do not fit it");
    return true;
}

}  // namespace varnu

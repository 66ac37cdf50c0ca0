#include "storage/mpq_header_search.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/byte_reader.h"
#include "storage/refuse.h"

namespace varnu {

namespace {

constexpr uint32_t kHeaderSignature = 0x1A51504D;        // "MPQ\x1A"
constexpr uint32_t kUserDataSignature = 0x1B51504D;      // "MPQ\x1B"
constexpr uint32_t kMpkSignature = 0x1A4B504D;           // "MPK\x1A"
constexpr uint32_t kWarcraft3MapSignature = 0x57334D48;  // "HM3W"
constexpr uint64_t kUserDataBytes = 16;
constexpr uint64_t kHeaderStartBytes = 8;  // signature and size
constexpr uint32_t kSmallestHeaderSize = 32;
// The file is read this much at a time, a multiple of the alignment: archives that do not start
// at 0 are found in a few reads, and a file with no header costs a read of its first 128 MiB.
constexpr uint64_t kSearchChunk = 64 * 1024;

// Takes the header at `offset` when it is one StormLib takes there: "MPQ\x1A" and a stated size
// of at least 32 bytes. `notThere` is the reason when no header stands at `offset`.
bool takeHeader(const PositionedFile& file, uint64_t offset, bool versionOne, const char* notThere,
                MpqHeaderPlace& place, std::string* reason) {
    std::vector<uint8_t> bytes;
    if (!file.read(offset, kHeaderStartBytes, bytes)) return refuse(reason, std::strerror(errno));
    ByteReader header(bytes);
    uint32_t signature = 0;
    uint32_t size = 0;
    if (!header.readU32(signature) || signature != kHeaderSignature) return refuse(reason, notThere);
    if (!header.readU32(size)) return refuse(reason, "the MPQ header is cut short");
    if (size < kSmallestHeaderSize) {
        return refuse(reason, "the MPQ header at offset " + std::to_string(offset) + " states a size of " +
                                  std::to_string(size) + " bytes, less than any header takes");
    }
    place = MpqHeaderPlace{offset, versionOne};
    return true;
}

// Takes the header a user-data block at `offset` points at.
bool followUserData(const PositionedFile& file, uint64_t offset, MpqHeaderPlace& place, std::string* reason) {
    std::vector<uint8_t> bytes;
    if (!file.read(offset, kUserDataBytes, bytes)) return refuse(reason, std::strerror(errno));
    ByteReader block(bytes);
    uint32_t signature = 0, dataSize = 0, headerOffset = 0, blockSize = 0;
    if (!block.readU32(signature) || !block.readU32(dataSize) || !block.readU32(headerOffset) ||
        !block.readU32(blockSize)) {
        return refuse(reason, "the user data is cut short");
    }
    const uint64_t headerAt = offset + headerOffset;
    if (headerOffset == 0 || headerAt >= file.size()) return refuse(reason, "the user data points outside the file");
    if (headerAt >= kMpqHeaderSearchEnd) {
        return refuse(reason, "the user data points past the first 128 MiB, where StormLib stops looking");
    }
    if (blockSize > dataSize || dataSize > headerOffset) {
        return refuse(reason, "the user data states sizes that disagree");
    }
    return takeHeader(file, headerAt, false, "the user data does not point at an MPQ header", place, reason);
}

}  // namespace

bool findMpqHeader(const PositionedFile& file, MpqHeaderPlace& place, std::string* reason) {
    const uint64_t end = std::min(file.size(), kMpqHeaderSearchEnd);
    std::vector<uint8_t> chunk;
    bool warcraft3Map = false;
    for (uint64_t chunkAt = 0; chunkAt < end; chunkAt += kSearchChunk) {
        if (!file.read(chunkAt, kSearchChunk, chunk)) return refuse(reason, std::strerror(errno));
        if (chunkAt == 0) warcraft3Map = chunk.size() >= 4 && loadU32LE(chunk.data()) == kWarcraft3MapSignature;
        for (uint64_t inChunk = 0; inChunk + 4 <= chunk.size() && chunkAt + inChunk < end;
             inChunk += kMpqHeaderAlignment) {
            const uint64_t boundary = chunkAt + inChunk;
            const uint32_t signature = loadU32LE(chunk.data() + inChunk);
            if (signature == kHeaderSignature) {
                return takeHeader(file, boundary, warcraft3Map, "", place, reason);
            }
            if (signature == kUserDataSignature && !warcraft3Map) return followUserData(file, boundary, place, reason);
            if (signature == kMpkSignature) {
                return refuse(reason, "an MPK archive header at offset " + std::to_string(boundary) +
                                          ", a format this tool does not read");
            }
        }
    }
    return refuse(reason, "no MPQ header at the start of the file or at any 512-byte boundary in its first 128 MiB");
}

}  // namespace varnu

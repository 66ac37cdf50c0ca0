#include "storage/casc_encoding.h"

#include <algorithm>

namespace varnu {

namespace {

constexpr size_t kEncodingHeaderBytes = 22;
constexpr size_t kEncodingEntryFixedBytes = 6;  // key count and the five bytes after it
constexpr uint64_t kEncodingPageTableExtra = 16;

CascKey keyAt(const uint8_t* p, size_t length) {
    CascKey key{};
    std::copy_n(p, std::min(length, key.size()), key.begin());
    return key;
}

}  // namespace

bool parseEncodingTable(const uint8_t* data, size_t size, CascEncodingMap& contentToEncoding) {
    if (data == nullptr || size < kEncodingHeaderBytes || data[0] != 'E' || data[1] != 'N') return false;
    const uint64_t contentBytes = data[3];
    const uint64_t encodingBytes = data[4];
    const uint64_t pageBytes = uint64_t(loadU16BE(data + 5)) * 1024;
    const uint64_t pageCount = loadU32BE(data + 9);
    const uint64_t blockLength = loadU32BE(data + 18);
    const uint64_t pagesStart =
        kEncodingHeaderBytes + blockLength + pageCount * (contentBytes + kEncodingPageTableExtra);

    // Pages lie one after another, so the first page that starts past the end ends the walk: a
    // huge stated page count costs nothing. Pages of 0 bytes hold no entry.
    for (uint64_t page = 0; page < pageCount && pageBytes > 0; ++page) {
        const uint64_t start = pagesStart + page * pageBytes;
        if (start >= size) break;
        const uint64_t end = std::min<uint64_t>(start + pageBytes, size);
        uint64_t at = start;
        while (at + kEncodingEntryFixedBytes + contentBytes <= end) {
            const uint8_t keyCount = data[at];
            if (keyCount == 0) break;
            const uint64_t encodingAt = at + kEncodingEntryFixedBytes + contentBytes;
            if (encodingAt + encodingBytes > size) break;
            contentToEncoding[keyAt(data + at + kEncodingEntryFixedBytes, contentBytes)] =
                keyAt(data + encodingAt, encodingBytes);
            at = encodingAt + keyCount * encodingBytes;
        }
    }
    return true;
}

}  // namespace varnu

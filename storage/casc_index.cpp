/*
 * Reads the storage's .idx files into a map from key to location. chooseCascIndexFiles picks, for
 * each bucket, the file with the highest version in a data folder. parseCascIndex decodes one
 * file's bytes into the map it is given, so when several files are parsed into one map, a later
 * file's entry for a key replaces the earlier one.
 */
#include "storage/casc_index.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace varnu {

namespace {

constexpr size_t kIndexHeaderMinBytes = 16;
constexpr size_t kIndexMaxKeyBytes = 16;
constexpr size_t kIndexNameMinChars = 10;
constexpr size_t kIndexVersionChars = 8;

bool allZero(const CascIndexKey& key) {
    return std::all_of(key.begin(), key.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

bool parseCascIndex(const uint8_t* data, size_t size, CascIndexMap& index) {
    if (data == nullptr || size < kIndexHeaderMinBytes) return false;
    const uint64_t headerLength = loadU32LE(data);
    const uint8_t sizeBytes = data[12];
    const uint8_t locationBytes = data[13];
    const uint8_t keyBytes = data[14];
    const uint8_t offsetBits = data[15];
    if (size < 8 + headerLength) return false;
    if (keyBytes == 0 || keyBytes > kIndexMaxKeyBytes) return false;
    // A header length of 16 puts the header's end at 24, which rounds up to 32: the block length
    // is read at 32 and the entries start at 40.
    const uint64_t blockStart = (8 + headerLength + 15) / 16 * 16;
    if (size < blockStart + 8) return false;

    const uint64_t blockLength = loadU32LE(data + blockStart);
    const uint64_t entryBytes = uint64_t(keyBytes) + locationBytes + sizeBytes;
    // Any part of the block length too small for a whole entry is ignored. With K 9, L 5 and S 4
    // an entry is 18 bytes, so a length of 1800 gives 100 entries.
    const uint64_t entryCount = blockLength / entryBytes;
    const uint64_t first = blockStart + 8;

    // A split at 64 bits or more leaves the whole location as the offset in data.000.
    const uint64_t offsetMask = offsetBits >= 64 ? ~uint64_t(0) : (uint64_t(1) << offsetBits) - 1;
    // The loop stops at the first entry that does not lie wholly inside the data, however large
    // the computed count is.
    for (uint64_t i = 0; i < entryCount && rangeFits(first, i + 1, entryBytes, size); ++i) {
        const uint8_t* entry = data + first + i * entryBytes;
        CascIndexKey key{};
        std::copy_n(entry, std::min<size_t>(keyBytes, key.size()), key.begin());
        if (allZero(key)) continue;

        const uint8_t* location = entry + keyBytes;
        uint64_t where = 0;
        for (uint8_t b = 0; b < locationBytes; ++b) where = (where << 8) | location[b];
        const uint8_t* sizeField = location + locationBytes;
        uint32_t stored = 0;
        // The size field is little-endian and only its first 4 bytes are read, unlike the
        // big-endian location read just above.
        for (uint8_t b = 0; b < std::min<uint8_t>(sizeBytes, 4); ++b) stored |= uint32_t(sizeField[b]) << (8 * b);

        CascIndexEntry value;
        // With B 30 and location 0x140000010, the archive is 5 (the bits above 30) and the offset
        // is 0x10.
        value.archive = offsetBits >= 64 ? 0 : static_cast<uint32_t>(where >> offsetBits);
        value.offset = where & offsetMask;
        value.size = stored;
        index[key] = value;
    }
    return true;
}

std::map<int32_t, std::filesystem::path> chooseCascIndexFiles(const std::string& dataDir) {
    namespace fs = std::filesystem;
    std::map<int32_t, std::pair<uint32_t, fs::path>> newest;
    std::error_code error;
    fs::directory_iterator it(dataDir, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        if (name.compare(0, 2, "._") == 0) continue;
        if (path.extension() != ".idx" || name.size() < kIndexNameMinChars) continue;

        // Read as the C library reads base 16: leading blanks and a sign allowed, stops at the
        // first non-digit, no digit at all gives 0.
        const std::string bucketText = name.substr(0, 2);
        const std::string versionText = name.substr(2, kIndexVersionChars);
        const auto bucket = static_cast<int32_t>(std::strtol(bucketText.c_str(), nullptr, 16));
        const auto version = static_cast<uint32_t>(std::strtoul(versionText.c_str(), nullptr, 16));

        auto found = newest.find(bucket);
        // Only a strictly higher version replaces the kept path. Of two files with the same bucket
        // and version, the one the directory listing gives first stays.
        if (found == newest.end()) newest.emplace(bucket, std::make_pair(version, path));
        else if (version > found->second.first) found->second = std::make_pair(version, path);
    }
    std::map<int32_t, fs::path> chosen;
    for (auto& [bucket, candidate] : newest) chosen.emplace(bucket, std::move(candidate.second));
    return chosen;
}

}  // namespace varnu

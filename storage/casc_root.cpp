/*
 * Parses the root table, which maps ids to content keys and name hashes, in either of two layouts.
 * parseRootTable checks for the manifest magic. With it, parseManifestTable reads a header in one
 * of two forms, then parseManifestBlocks reads each block's header through readBlockHeader,
 * followed by its arrays. Without it, parseLegacyTable walks the blocks directly over the bytes.
 * buildNameIndex then inverts the result for lookup by name hash.
 */
#include "storage/casc_root.h"

#include <algorithm>

#include "core/byte_reader.h"

namespace varnu {

namespace {

constexpr uint64_t kRootBlockHeaderBytes = 12;
constexpr uint64_t kRootDeltaBytes = 4;
constexpr uint64_t kRootRecordBytes = 24;
constexpr uint64_t kRootNameHashBytes = 8;

constexpr uint8_t kManifestMagic[4] = {'T', 'S', 'F', 'M'};
constexpr uint64_t kFirstFormHeaderBytes = 12;
// The second header form: magic, header size, version, total and named file counts.
constexpr uint32_t kSecondFormMinHeaderBytes = 20;
// Below these a header size and a version can be told from the first form's file counts.
constexpr uint32_t kHeaderSizeBelow = 100;
constexpr uint32_t kHeaderVersionBelow = 10;
constexpr int kContentFlagsCShift = 17;

bool refuse(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

void parseLegacyTable(const uint8_t* data, size_t size, CascRootMap& rootEntries) {
    uint64_t block = 0;
    // A legacy block is a 12-byte header whose first 4 bytes hold the count n, then n 4-byte id
    // deltas, then n 24-byte records (a 16-byte content key and an 8-byte name hash). A count of
    // 0, or deltas that run past the end, stop the walk.
    while (block + kRootBlockHeaderBytes <= size) {
        const uint64_t count = loadU32LE(data + block);
        if (count == 0) return;
        const uint64_t deltas = block + kRootBlockHeaderBytes;
        if (!rangeFits(deltas, count, kRootDeltaBytes, size)) return;
        const uint64_t records = deltas + count * kRootDeltaBytes;

        // The count is bounded by the table here (4n bytes of deltas fit), so the sum of the
        // deltas stays far from the limits of 64 bits.
        int64_t id = -1;
        for (uint64_t i = 0; i < count; ++i) {
            // Deltas are signed, and each id is the previous one plus the delta plus 1, starting
            // from -1: deltas 5, 0 and 2 give ids 5, 6 and 9.
            id += static_cast<int32_t>(loadU32LE(data + deltas + i * kRootDeltaBytes)) + int64_t(1);
            if (!rangeFits(records, i + 1, kRootRecordBytes, size)) break;
            const uint8_t* record = data + records + i * kRootRecordBytes;
            CascRootEntry entry;
            std::copy_n(record, entry.contentKey.size(), entry.contentKey.begin());
            entry.nameHash = loadU64LE(record + kCascKeyBytes);
            // emplace leaves an id that is already present untouched, so the first record for an
            // id wins.
            rootEntries.emplace(static_cast<uint32_t>(id), entry);
        }
        // When a record ran past the end, this moves the block start past the data, and the outer
        // test ends the walk.
        block = records + count * kRootRecordBytes;
    }
}

struct ManifestBlockHeader {
    uint32_t count = 0;
    uint32_t contentFlags = 0;
};

bool readBlockHeader(ByteReader& reader, uint32_t headerVersion, ManifestBlockHeader& out) {
    uint32_t locale = 0;
    if (headerVersion == 1)
        return reader.readU32(out.count) && reader.readU32(out.contentFlags) && reader.readU32(locale);
    uint32_t a = 0, b = 0;
    uint8_t c = 0;
    if (!reader.readU32(out.count) || !reader.readU32(locale) || !reader.readU32(a) || !reader.readU32(b) ||
        !reader.readU8(c))
        return false;
    // Header version 2 spreads the flags over two words and a byte. They are or-ed into one value,
    // with the byte shifted up by 17, for the flag test in the caller.
    out.contentFlags = a | b | (uint32_t(c) << kContentFlagsCShift);
    return true;
}

/// Reads the blocks of a manifest table from the reader's position to its end into `out`.
bool parseManifestBlocks(ByteReader& reader, uint32_t headerVersion, CascRootMap& out, std::string* error) {
    for (size_t blockNumber = 1; !reader.atEnd(); ++blockNumber) {
        const size_t blockStart = reader.position();
        const auto cut = [&] {
            return refuse(error, "the root table is cut short in block " + std::to_string(blockNumber) +
                                     " (at byte " + std::to_string(blockStart) + ")");
        };
        ManifestBlockHeader header;
        if (!readBlockHeader(reader, headerVersion, header)) return cut();
        // A block flagged as having no name hashes carries no hash array, so each record is 20
        // bytes instead of 28; 1000 named records need 28000 bytes left.
        const bool named = (header.contentFlags & kCascRootNoNameHashes) == 0;
        const uint64_t recordBytes = kRootDeltaBytes + kCascKeyBytes + (named ? kRootNameHashBytes : 0);
        ByteReader deltas, keys, hashes;
        if (!rangeFits(0, header.count, recordBytes, reader.remaining())) return cut();
        reader.take(uint64_t(header.count) * kRootDeltaBytes, deltas);
        reader.take(uint64_t(header.count) * kCascKeyBytes, keys);
        if (named) reader.take(uint64_t(header.count) * kRootNameHashBytes, hashes);

        int64_t id = -1;
        auto hint = out.end();
        for (uint32_t i = 0; i < header.count; ++i) {
            // Every array was checked whole above, so these reads cannot fail.
            int32_t delta = 0;
            deltas.readI32(delta);
            id += int64_t(delta) + 1;
            CascRootEntry entry;
            keys.readBytes(entry.contentKey.data(), entry.contentKey.size());
            if (named) hashes.readU64(entry.nameHash);
            // try_emplace leaves an id that is already present untouched. The hint is the position
            // just after the previous insert.
            hint = std::next(out.try_emplace(hint, static_cast<uint32_t>(id), entry));
        }
    }
    return true;
}

bool parseManifestTable(const uint8_t* data, size_t size, CascRootMap& rootEntries, std::string* error) {
    ByteReader reader(data, size);
    reader.skip(sizeof kManifestMagic);
    uint32_t first = 0, second = 0;
    if (!reader.readU32(first) || !reader.readU32(second)) return refuse(error, "the root table's header is cut short");

    uint32_t headerVersion = 1;
    uint64_t blocksStart = kFirstFormHeaderBytes;
    // Small values mark the second form: header size 24 and version 2 start the blocks at 24.
    // First-form file counts such as 50000 and 30000 keep the 12-byte header and version 1.
    if (first < kHeaderSizeBelow && second < kHeaderVersionBelow) {
        blocksStart = first;
        headerVersion = second;
        if (headerVersion != 1 && headerVersion != 2)
            return refuse(error, "the root table has header version " + std::to_string(headerVersion) +
                                     ", which this reader does not know");
        if (first < kSecondFormMinHeaderBytes)
            return refuse(error, "the root table's header size " + std::to_string(first) + " is too small");
    }
    if (!reader.seek(blocksStart)) return refuse(error, "the root table's header is cut short");

    CascRootMap parsed;
    if (!parseManifestBlocks(reader, headerVersion, parsed, error)) return false;
    // The blocks are parsed into a separate map first, so a table that fails partway adds nothing
    // to rootEntries.
    if (rootEntries.empty()) {
        rootEntries.swap(parsed);
    } else {
        rootEntries.merge(parsed);  // entries already there win, as the first record of an id does
    }
    return true;
}

}  // namespace

bool parseRootTable(const uint8_t* data, size_t size, CascRootMap& rootEntries, std::string* error) {
    if (data == nullptr) return true;
    if (size >= sizeof kManifestMagic && std::equal(kManifestMagic, kManifestMagic + 4, data))
        return parseManifestTable(data, size, rootEntries, error);
    parseLegacyTable(data, size, rootEntries);
    return true;
}

void buildNameIndex(const CascRootMap& rootEntries, CascNameMap& nameToId) {
    for (const auto& [id, entry] : rootEntries) {
        // Entries whose name hash is 0 are not indexed.
        if (entry.nameHash != 0) nameToId.emplace(entry.nameHash, id);
    }
}

}  // namespace varnu

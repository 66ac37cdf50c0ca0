/*
 * Writes a small CASC storage to disk for tests. Each file becomes a BLTE container, stored behind
 * a 30-byte entry header in a numbered data file and listed in the index file of its key's bucket.
 * A root table maps file data ids and path hashes to content keys, an encoding table maps content
 * keys to encoding keys, and a build config names both tables. write() must build them in that
 * order, since each table is stored as a container and its keys exist only once it is built. The
 * edit hooks change a table or container after it is built and before it is stored.
 */
#include "tests/support/casc_builder.h"

#include <algorithm>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <stdexcept>

#include <zlib.h>

#include "core/file_bytes.h"
#include "storage/casc_path_hash.h"
#include "tests/support/byte_writer.h"

namespace fs = std::filesystem;

namespace varnu::test {

namespace {

constexpr uint32_t kEntryHeaderBytes = 30;
constexpr uint32_t kOffsetBits = 30;
constexpr size_t kEncodingPageBytes = 4096;

uint64_t mix64(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

/// A 16-byte key derived from `bytes`; `kind` keeps content, encoding and config keys apart.
CascKey deriveKey(char kind, const std::vector<uint8_t>& bytes) {
    // Two 64-bit accumulators take in every byte and the length, then fill the key's two halves
    // big-endian. The same kind and bytes always give the same key, so identical contents share a
    // content key.
    uint64_t a = 0xcbf29ce484222325ull ^ uint64_t(kind), b = mix64(uint64_t(kind) + bytes.size());
    for (uint8_t byte : bytes) {
        a = (a ^ byte) * 0x100000001b3ull;
        b = mix64(b ^ byte);
    }
    a = mix64(a ^ bytes.size());
    CascKey key{};
    for (int i = 0; i < 8; ++i) {
        key[i] = static_cast<uint8_t>(a >> (56 - 8 * i));
        key[8 + i] = static_cast<uint8_t>(b >> (56 - 8 * i));
    }
    return key;
}

// A chunk is its mode byte followed by the bytes, zlib-compressed for 'Z' and unchanged for any
// other mode.
std::vector<uint8_t> encodeChunk(const std::vector<uint8_t>& bytes, char mode) {
    std::vector<uint8_t> chunk(1, static_cast<uint8_t>(mode));
    const std::vector<uint8_t> payload = mode == 'Z' ? zlibBytes(bytes) : bytes;
    chunk.insert(chunk.end(), payload.begin(), payload.end());
    return chunk;
}

// What the encoding table needs from one stored container: both keys and the length before
// encoding.
struct Stored {
    CascKey contentKey{};
    CascKey encodingKey{};
    uint64_t decodedSize = 0;
};

/// The bucket a key's index entry goes in, folded from its first 9 bytes as a client does.
uint8_t bucketOf(const CascKey& key) {
    // XORs the first kCascIndexKeyBytes bytes and then the result's two nibbles, so the bucket is
    // 0 to 15. For example, 0xA3 gives 0x3 ^ 0xA = 0x9.
    uint8_t x = 0;
    for (size_t i = 0; i < kCascIndexKeyBytes; ++i) x ^= key[i];
    return static_cast<uint8_t>((x & 0x0F) ^ (x >> 4));
}

// Where an entry sits: its data file number, its offset in that file, and its length including the
// entry header.
struct Location {
    uint32_t archive;
    uint64_t offset;
    uint32_t size;
};

class StorageWriter {
public:
    /// Adds a container to its data file under `encodingKey`.
    void store(const CascKey& encodingKey, const std::vector<uint8_t>& container, uint32_t archive) {
        // Entries follow one another in each archive's file, so the offset is the file's length
        // before this entry.
        ByteWriter& data = dataFiles_[archive];
        Location where{archive, data.size(), static_cast<uint32_t>(kEntryHeaderBytes + container.size())};
        // The encoding key is stored byte-reversed, then the full entry length, then zeros to make
        // 16 + 4 + 10 = 30 header bytes.
        for (int i = 15; i >= 0; --i) data.u8(encodingKey[i]);
        data.u32(where.size).zeros(kEntryHeaderBytes - 20).bytes(container);
        CascIndexKey key = cascIndexKey(encodingKey);
        // A later container with the same index key in the same bucket replaces the earlier
        // location, though both remain in the data file.
        locations_[bucketOf(encodingKey)][key] = where;
    }

    void writeTo(const fs::path& dataDir, CascLayout& layout) const {
        for (const auto& [archive, data] : dataFiles_) {
            std::ostringstream name;
            // Archive 3 becomes data.003.
            name << "data." << std::setw(3) << std::setfill('0') << archive;
            put(dataDir / name.str(), data.data());
        }
        for (const auto& [bucket, entries] : locations_) {
            std::ostringstream name;
            // Two hex digits of the bucket followed by 00000001, so bucket 10 gives
            // 0a00000001.idx.
            name << std::hex << std::setfill('0') << std::setw(2) << unsigned(bucket) << std::setw(8) << 1u << ".idx";
            layout.indexFiles.push_back(put(dataDir / name.str(), indexFile(bucket, entries)));
        }
    }

    // Throws std::runtime_error if the file cannot be written; otherwise returns the path as text.
    static std::string put(const fs::path& path, const std::vector<uint8_t>& bytes) {
        if (!writeFileBytes(path.string(), bytes.data(), bytes.size()))
            throw std::runtime_error("cannot write " + path.string());
        return path.string();
    }

private:
    static std::vector<uint8_t> indexFile(uint8_t bucket, const std::map<CascIndexKey, Location>& entries) {
        ByteWriter w;
        w.u32(16).u32(0);                                  // header length, header checksum
        w.u16(7).u8(bucket).u8(0).u8(4).u8(5).u8(9).u8(kOffsetBits);  // version, bucket, S, L, K, B
        w.u64(uint64_t(1) << 30);                          // archive size limit
        // The header above is 24 bytes, so padding to 16 puts the entry block at offset 32.
        w.align(16);
        // The entry block's length, at 18 bytes per entry (9 key, 5 location, 4 size), then a zero
        // word.
        w.u32(static_cast<uint32_t>(entries.size() * 18)).u32(0);
        // The ordered map writes entries in ascending index-key order.
        for (const auto& [key, where] : entries) {
            // The archive number sits above the 30 offset bits: archive 2 at offset 100 gives
            // 0x80000064, written high byte first as 00 80 00 00 64.
            const uint64_t location = (uint64_t(where.archive) << kOffsetBits) | where.offset;
            w.bytes(key.data(), key.size());
            for (int i = 4; i >= 0; --i) w.u8(static_cast<uint8_t>(location >> (8 * i)));
            w.u32(where.size);
        }
        return w.take();
    }

    std::map<uint32_t, ByteWriter> dataFiles_;
    std::map<uint8_t, std::map<CascIndexKey, Location>> locations_;
};

std::vector<uint8_t> encodingTable(std::vector<Stored> entries) {
    // Pages hold entries in content-key order, and the page list records each page's first key.
    std::sort(entries.begin(), entries.end(),
              [](const Stored& a, const Stored& b) { return a.contentKey < b.contentKey; });
    // Each entry is a byte of 1, a five-byte size and the two keys, 38 bytes in all, so a
    // 4096-byte page holds 107 entries and 108 entries need two pages.
    const size_t entryBytes = 6 + 2 * kCascKeyBytes;
    const size_t perPage = kEncodingPageBytes / entryBytes;
    // With no entries there are no pages, not one empty page.
    const size_t pageCount = entries.empty() ? 0 : (entries.size() + perPage - 1) / perPage;
    const std::string encodingMode = "z";

    ByteWriter w;
    w.str("EN").u8(1).u8(kCascKeyBytes).u8(kCascKeyBytes);
    // Both page sizes are given in KiB (4). Then come the page count, a zero count, a zero byte,
    // and the mode string's length including its terminator.
    w.u16be(kEncodingPageBytes / 1024).u16be(kEncodingPageBytes / 1024);
    w.u32be(static_cast<uint32_t>(pageCount)).u32be(0).u8(0);
    w.u32be(static_cast<uint32_t>(encodingMode.size() + 1)).str(encodingMode, true);
    for (size_t page = 0; page < pageCount; ++page) {
        w.bytes(entries[page * perPage].contentKey.data(), kCascKeyBytes).zeros(16);  // first key, checksum
    }
    for (size_t page = 0; page < pageCount; ++page) {
        const size_t start = w.size();
        for (size_t i = page * perPage; i < std::min(entries.size(), (page + 1) * perPage); ++i) {
            const Stored& e = entries[i];
            // The decoded size as five big-endian bytes: bits 32 to 39 first, then the low 32.
            w.u8(1).u8(static_cast<uint8_t>(e.decodedSize >> 32)).u32be(static_cast<uint32_t>(e.decodedSize));
            w.bytes(e.contentKey.data(), kCascKeyBytes).bytes(e.encodingKey.data(), kCascKeyBytes);
        }
        // Pads every page to 4096 bytes, so a page holding one entry has 38 bytes followed by 4058
        // zeros.
        w.zeros(kEncodingPageBytes - (w.size() - start));
    }
    return w.take();
}

}  // namespace

std::vector<uint8_t> zlibBytes(const std::vector<uint8_t>& bytes) {
    // compressBound sizes the buffer for the worst case; compress2 then reports the real length,
    // which the resize keeps.
    uLongf packed = compressBound(static_cast<uLong>(bytes.size()));
    std::vector<uint8_t> stream(packed);
    if (compress2(stream.data(), &packed, bytes.data(), static_cast<uLong>(bytes.size()), Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("zlib would not compress a chunk");
    stream.resize(packed);
    return stream;
}

std::vector<uint8_t> makeBLTE(const std::vector<uint8_t>& bytes, const CascFileStyle& style) {
    ByteWriter w;
    w.str("BLTE");
    // Tableless form: a header size of zero, then the whole file as one chunk with no chunk table.
    if (style.tableless) {
        w.u32be(0).bytes(encodeChunk(bytes, style.mode));
        return w.take();
    }
    std::vector<std::vector<uint8_t>> chunks;
    std::vector<size_t> decodedSizes;
    // A chunkBytes of 0 means one chunk for the whole file. The floor of 1 and the do-while give
    // an empty file one empty chunk.
    const size_t step = style.chunkBytes == 0 ? std::max<size_t>(bytes.size(), 1) : style.chunkBytes;
    size_t at = 0;
    do {
        const size_t n = std::min(step, bytes.size() - at);
        chunks.push_back(encodeChunk(std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + n), style.mode));
        decodedSizes.push_back(n);
        at += n;
    } while (at < bytes.size());

    // The header size is 12 (magic, this field, the 0x0F byte, a 24-bit chunk count) plus 24 per
    // chunk. For example, 10 bytes in chunks of 4 make chunks of 4, 4 and 2, so the size is 12 +
    // 72 = 84.
    w.u32be(static_cast<uint32_t>(12 + 24 * chunks.size()));
    w.u8(0x0F).u8(static_cast<uint8_t>(chunks.size() >> 16)).u16be(static_cast<uint16_t>(chunks.size()));
    for (size_t i = 0; i < chunks.size(); ++i) {
        // Each table row holds the encoded and decoded chunk lengths, then 16 zero bytes.
        w.u32be(static_cast<uint32_t>(chunks[i].size())).u32be(static_cast<uint32_t>(decodedSizes[i])).zeros(16);
    }
    for (const auto& chunk : chunks) w.bytes(chunk);
    return w.take();
}

std::string hexKey(const CascKey& key) {
    // Lowercase, two digits per byte, first byte first.
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : key) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

std::vector<uint8_t> cascRootTable(CascRootLayout layout, const std::vector<CascRootBlock>& blocks) {
    // named counts only the records in blocks that carry name hashes.
    uint32_t total = 0, named = 0;
    for (const CascRootBlock& block : blocks) {
        total += static_cast<uint32_t>(block.records.size());
        if ((block.contentFlags & kCascRootNoNameHashes) == 0) named += static_cast<uint32_t>(block.records.size());
    }
    ByteWriter root;
    if (layout == CascRootLayout::ManifestCounts) {
        // This header form is told from the later one only by its counts, which run to millions
        // in a real client: a small test table states at least 100 and 10 to keep its form. The
        // reader does not use them otherwise.
        root.str("TSFM").u32(std::max<uint32_t>(total, 100)).u32(std::max<uint32_t>(named, 10));
    }
    if (layout == CascRootLayout::ManifestV1 || layout == CascRootLayout::ManifestV2) {
        const uint32_t version = layout == CascRootLayout::ManifestV1 ? 1 : 2;
        // A 24-byte header: magic, this length, version, both counts and four zero bytes.
        root.str("TSFM").u32(24).u32(version).u32(total).u32(named).zeros(4);
    }
    for (const CascRootBlock& block : blocks) {
        const uint32_t count = static_cast<uint32_t>(block.records.size());
        if (layout == CascRootLayout::ManifestV2) {
            // The content flags in three parts, spread as a real table spreads them: the name flag
            // in the second word, bits 17 to 24 in the byte, the rest in the first word.
            const uint32_t b = block.contentFlags & kCascRootNoNameHashes;
            // For example, flags of 0x00060000 give c = 3 and a = 0.
            const uint8_t c = static_cast<uint8_t>(block.contentFlags >> 17);
            const uint32_t a = block.contentFlags & ~b & ~(uint32_t(0xFF) << 17);
            root.u32(count).u32(block.localeFlags).u32(a).u32(b).u8(c);
        } else {
            root.u32(count).u32(block.contentFlags).u32(block.localeFlags);
        }
        // Ids are written as the gap from the previous id, less one, starting from -1. Ids 5, 6
        // and 9 become 5, 0 and 2, and out-of-order ids give negative gaps.
        int64_t previous = -1;
        for (const CascRootRecord& r : block.records) {
            root.i32(static_cast<int32_t>(int64_t(r.fileDataId) - previous - 1));
            previous = r.fileDataId;
        }
        // Legacy pairs each key with its name hash. The later layouts write all keys first, then
        // all hashes unless the block's flags mark it as having none.
        if (layout == CascRootLayout::Legacy) {
            for (const CascRootRecord& r : block.records) {
                root.bytes(r.contentKey.data(), kCascKeyBytes).u64(r.nameHash);
            }
            continue;
        }
        for (const CascRootRecord& r : block.records) root.bytes(r.contentKey.data(), kCascKeyBytes);
        if ((block.contentFlags & kCascRootNoNameHashes) != 0) continue;
        for (const CascRootRecord& r : block.records) root.u64(r.nameHash);
    }
    return root.take();
}

CascBuilder& CascBuilder::file(const std::string& path, uint32_t fileDataId, std::vector<uint8_t> bytes,
                               const CascFileStyle& style) {
    // The file joins the root block opened most recently by rootBlock, fixed at this call.
    files_.push_back(Entry{path, fileDataId, std::move(bytes), style, rootBlocks_.size() - 1});
    return *this;
}

CascBuilder& CascBuilder::rootLayout(CascRootLayout layout) {
    rootLayout_ = layout;
    return *this;
}

CascBuilder& CascBuilder::rootBlock(uint32_t localeFlags, uint32_t contentFlags) {
    rootBlocks_.push_back(CascRootBlock{localeFlags, contentFlags, {}});
    return *this;
}

std::vector<uint8_t> CascBuilder::rootTable() const {
    std::vector<CascRootBlock> blocks = rootBlocks_;
    std::vector<std::vector<const Entry*>> members(blocks.size());
    // Entries are grouped by the block they were added under.
    for (const Entry& entry : files_) members[entry.block].push_back(&entry);
    for (size_t b = 0; b < blocks.size(); ++b) {
        // stable_sort keeps files with equal ids in the order they were added.
        std::stable_sort(members[b].begin(), members[b].end(),
                         [](const Entry* x, const Entry* y) { return x->fileDataId < y->fileDataId; });
        for (const Entry* entry : members[b]) {
            // An empty path gives a name hash of 0.
            blocks[b].records.push_back(CascRootRecord{entry->fileDataId, deriveKey('C', entry->bytes),
                                                       entry->path.empty() ? 0 : cascPathHash(entry->path)});
        }
    }
    // An empty block would end a legacy table early.
    blocks.erase(std::remove_if(blocks.begin(), blocks.end(), [](const CascRootBlock& b) { return b.records.empty(); }),
                 blocks.end());
    return cascRootTable(rootLayout_, blocks);
}

CascBuilder& CascBuilder::folders(const std::string& top, const std::string& data, const std::string& config) {
    top_ = top;
    data_ = data;
    config_ = config;
    return *this;
}

CascBuilder& CascBuilder::editEncodingTable(Edit edit) {
    editEncoding_ = std::move(edit);
    return *this;
}

CascBuilder& CascBuilder::editRootTable(Edit edit) {
    editRoot_ = std::move(edit);
    return *this;
}

CascBuilder& CascBuilder::editContainer(uint32_t fileDataId, Edit edit) {
    // One edit per id: a later call replaces it, and it applies to every file with that id.
    editContainer_[fileDataId] = std::move(edit);
    return *this;
}

CascLayout CascBuilder::write(const std::string& installDir) const {
    CascLayout layout;
    layout.installDir = installDir;
    const fs::path top = fs::path(installDir) / top_;
    layout.dataDir = (top / data_).string();
    layout.configDir = (top / config_).string();
    fs::create_directories(layout.dataDir);
    fs::create_directories(layout.configDir);

    StorageWriter storage;
    std::vector<Stored> encodingEntries;
    // The content key comes from the bytes as given and the encoding key from the edited
    // container, so the index and the encoding table point at the edited bytes.
    auto storeFile = [&](const std::vector<uint8_t>& bytes, const CascFileStyle& style, const Edit& edit) {
        std::vector<uint8_t> container = makeBLTE(bytes, style);
        if (edit) edit(container);
        Stored stored{deriveKey('C', bytes), deriveKey('E', container), bytes.size()};
        storage.store(stored.encodingKey, container, style.archive);
        return stored;
    };

    std::vector<uint8_t> rootTable = this->rootTable();
    // The root table is built and edited first, but its container is stored only after every file.
    if (editRoot_) editRoot_(rootTable);

    for (const Entry& entry : files_) {
        const auto edit = editContainer_.find(entry.fileDataId);
        encodingEntries.push_back(
            storeFile(entry.bytes, entry.style, edit == editContainer_.end() ? Edit() : edit->second));
    }
    // The root is listed in the encoding table; the encoding table itself is not.
    const Stored rootStored = storeFile(rootTable, CascFileStyle(), Edit());
    encodingEntries.push_back(rootStored);
    layout.rootContentKey = rootStored.contentKey;

    std::vector<uint8_t> encoding = encodingTable(encodingEntries);
    // The edit happens before storing, so both of the table's keys and the encoding-size below
    // cover the edited bytes.
    if (editEncoding_) editEncoding_(encoding);
    const Stored encodingStored = storeFile(encoding, CascFileStyle(), Edit());
    layout.encodingContentKey = encodingStored.contentKey;
    layout.encodingEncodingKey = encodingStored.encodingKey;
    // Data and index files are written only once every container, including the encoding table's,
    // has been stored.
    storage.writeTo(layout.dataDir, layout);

    // encoding-size states the unencoded table's length twice; the container's own length is not
    // measured.
    layout.buildConfigText = "# Build Configuration\n\nroot = " + hexKey(layout.rootContentKey) +
                             "\nencoding = " + hexKey(layout.encodingContentKey) + " " +
                             hexKey(layout.encodingEncodingKey) + "\nencoding-size = " +
                             std::to_string(encoding.size()) + " " + std::to_string(encoding.size()) +
                             "\nbuild-name = varnu-test-build\n";
    const std::string configName = hexKey(deriveKey('B', std::vector<uint8_t>(layout.buildConfigText.begin(),
                                                                                layout.buildConfigText.end())));
    // The config sits under folders named by its first two pairs of hex digits, so ab12... lives
    // at ab/12/ab12...
    const fs::path configPath = fs::path(layout.configDir) / configName.substr(0, 2) / configName.substr(2, 2) / configName;
    layout.buildConfigPath = StorageWriter::put(
        configPath, std::vector<uint8_t>(layout.buildConfigText.begin(), layout.buildConfigText.end()));
    return layout;
}

}  // namespace varnu::test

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
constexpr uint32_t kLocaleEnUS = 2;

uint64_t mix64(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

/// A 16-byte key derived from `bytes`; `kind` keeps content, encoding and config keys apart.
CascKey deriveKey(char kind, const std::vector<uint8_t>& bytes) {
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

std::vector<uint8_t> encodeChunk(const std::vector<uint8_t>& bytes, char mode) {
    std::vector<uint8_t> chunk(1, static_cast<uint8_t>(mode));
    const std::vector<uint8_t> payload = mode == 'Z' ? zlibBytes(bytes) : bytes;
    chunk.insert(chunk.end(), payload.begin(), payload.end());
    return chunk;
}

struct Stored {
    CascKey contentKey{};
    CascKey encodingKey{};
    uint64_t decodedSize = 0;
};

/// The bucket a key's index entry goes in, folded from its first 9 bytes as a client does.
uint8_t bucketOf(const CascKey& key) {
    uint8_t x = 0;
    for (size_t i = 0; i < kCascIndexKeyBytes; ++i) x ^= key[i];
    return static_cast<uint8_t>((x & 0x0F) ^ (x >> 4));
}

struct Location {
    uint32_t archive;
    uint64_t offset;
    uint32_t size;
};

class StorageWriter {
public:
    /// Adds a container to its data file under `encodingKey`.
    void store(const CascKey& encodingKey, const std::vector<uint8_t>& container, uint32_t archive) {
        ByteWriter& data = dataFiles_[archive];
        Location where{archive, data.size(), static_cast<uint32_t>(kEntryHeaderBytes + container.size())};
        for (int i = 15; i >= 0; --i) data.u8(encodingKey[i]);
        data.u32(where.size).zeros(kEntryHeaderBytes - 20).bytes(container);
        CascIndexKey key = cascIndexKey(encodingKey);
        locations_[bucketOf(encodingKey)][key] = where;
    }

    void writeTo(const fs::path& dataDir, CascLayout& layout) const {
        for (const auto& [archive, data] : dataFiles_) {
            std::ostringstream name;
            name << "data." << std::setw(3) << std::setfill('0') << archive;
            put(dataDir / name.str(), data.data());
        }
        for (const auto& [bucket, entries] : locations_) {
            std::ostringstream name;
            name << std::hex << std::setfill('0') << std::setw(2) << unsigned(bucket) << std::setw(8) << 1u << ".idx";
            layout.indexFiles.push_back(put(dataDir / name.str(), indexFile(bucket, entries)));
        }
    }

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
        w.align(16);
        w.u32(static_cast<uint32_t>(entries.size() * 18)).u32(0);
        for (const auto& [key, where] : entries) {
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
    std::sort(entries.begin(), entries.end(),
              [](const Stored& a, const Stored& b) { return a.contentKey < b.contentKey; });
    const size_t entryBytes = 6 + 2 * kCascKeyBytes;
    const size_t perPage = kEncodingPageBytes / entryBytes;
    const size_t pageCount = entries.empty() ? 0 : (entries.size() + perPage - 1) / perPage;
    const std::string encodingSpec = "z";

    ByteWriter w;
    w.str("EN").u8(1).u8(kCascKeyBytes).u8(kCascKeyBytes);
    w.u16be(kEncodingPageBytes / 1024).u16be(kEncodingPageBytes / 1024);
    w.u32be(static_cast<uint32_t>(pageCount)).u32be(0).u8(0);
    w.u32be(static_cast<uint32_t>(encodingSpec.size() + 1)).str(encodingSpec, true);
    for (size_t page = 0; page < pageCount; ++page) {
        w.bytes(entries[page * perPage].contentKey.data(), kCascKeyBytes).zeros(16);  // first key, checksum
    }
    for (size_t page = 0; page < pageCount; ++page) {
        const size_t start = w.size();
        for (size_t i = page * perPage; i < std::min(entries.size(), (page + 1) * perPage); ++i) {
            const Stored& e = entries[i];
            w.u8(1).u8(static_cast<uint8_t>(e.decodedSize >> 32)).u32be(static_cast<uint32_t>(e.decodedSize));
            w.bytes(e.contentKey.data(), kCascKeyBytes).bytes(e.encodingKey.data(), kCascKeyBytes);
        }
        w.zeros(kEncodingPageBytes - (w.size() - start));
    }
    return w.take();
}

}  // namespace

std::vector<uint8_t> zlibBytes(const std::vector<uint8_t>& bytes) {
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
    if (style.tableless) {
        w.u32be(0).bytes(encodeChunk(bytes, style.mode));
        return w.take();
    }
    std::vector<std::vector<uint8_t>> chunks;
    std::vector<size_t> decodedSizes;
    const size_t step = style.chunkBytes == 0 ? std::max<size_t>(bytes.size(), 1) : style.chunkBytes;
    size_t at = 0;
    do {
        const size_t n = std::min(step, bytes.size() - at);
        chunks.push_back(encodeChunk(std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + n), style.mode));
        decodedSizes.push_back(n);
        at += n;
    } while (at < bytes.size());

    w.u32be(static_cast<uint32_t>(12 + 24 * chunks.size()));
    w.u8(0x0F).u8(static_cast<uint8_t>(chunks.size() >> 16)).u16be(static_cast<uint16_t>(chunks.size()));
    for (size_t i = 0; i < chunks.size(); ++i) {
        w.u32be(static_cast<uint32_t>(chunks[i].size())).u32be(static_cast<uint32_t>(decodedSizes[i])).zeros(16);
    }
    for (const auto& chunk : chunks) w.bytes(chunk);
    return w.take();
}

std::string hexKey(const CascKey& key) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : key) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

CascBuilder& CascBuilder::file(const std::string& path, uint32_t fileDataId, std::vector<uint8_t> bytes,
                               const CascFileStyle& style) {
    files_.push_back(Entry{path, fileDataId, std::move(bytes), style});
    return *this;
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
    auto storeFile = [&](const std::vector<uint8_t>& bytes, const CascFileStyle& style, const Edit& edit) {
        std::vector<uint8_t> container = makeBLTE(bytes, style);
        if (edit) edit(container);
        Stored stored{deriveKey('C', bytes), deriveKey('E', container), bytes.size()};
        storage.store(stored.encodingKey, container, style.archive);
        return stored;
    };

    // Root table: one block, in ascending file data id.
    std::vector<const Entry*> byId;
    for (const Entry& entry : files_) byId.push_back(&entry);
    std::stable_sort(byId.begin(), byId.end(),
                     [](const Entry* a, const Entry* b) { return a->fileDataId < b->fileDataId; });
    ByteWriter root;
    if (!byId.empty()) {
        root.u32(static_cast<uint32_t>(byId.size())).u32(0).u32(kLocaleEnUS);
        int64_t previous = -1;
        for (const Entry* entry : byId) {
            root.i32(static_cast<int32_t>(int64_t(entry->fileDataId) - previous - 1));
            previous = entry->fileDataId;
        }
        for (const Entry* entry : byId) {
            root.bytes(deriveKey('C', entry->bytes).data(), kCascKeyBytes);
            root.u64(entry->path.empty() ? 0 : cascPathHash(entry->path));
        }
    }
    std::vector<uint8_t> rootTable = root.take();
    if (editRoot_) editRoot_(rootTable);

    for (const Entry& entry : files_) {
        const auto edit = editContainer_.find(entry.fileDataId);
        encodingEntries.push_back(
            storeFile(entry.bytes, entry.style, edit == editContainer_.end() ? Edit() : edit->second));
    }
    const Stored rootStored = storeFile(rootTable, CascFileStyle(), Edit());
    encodingEntries.push_back(rootStored);
    layout.rootContentKey = rootStored.contentKey;

    std::vector<uint8_t> encoding = encodingTable(encodingEntries);
    if (editEncoding_) editEncoding_(encoding);
    const Stored encodingStored = storeFile(encoding, CascFileStyle(), Edit());
    layout.encodingContentKey = encodingStored.contentKey;
    layout.encodingEncodingKey = encodingStored.encodingKey;
    storage.writeTo(layout.dataDir, layout);

    layout.buildConfigText = "# Build Configuration\n\nroot = " + hexKey(layout.rootContentKey) +
                             "\nencoding = " + hexKey(layout.encodingContentKey) + " " +
                             hexKey(layout.encodingEncodingKey) + "\nencoding-size = " +
                             std::to_string(encoding.size()) + " " + std::to_string(encoding.size()) +
                             "\nbuild-name = varnu-test-build\n";
    const std::string configName = hexKey(deriveKey('B', std::vector<uint8_t>(layout.buildConfigText.begin(),
                                                                                layout.buildConfigText.end())));
    const fs::path configPath = fs::path(layout.configDir) / configName.substr(0, 2) / configName.substr(2, 2) / configName;
    layout.buildConfigPath = StorageWriter::put(
        configPath, std::vector<uint8_t>(layout.buildConfigText.begin(), layout.buildConfigText.end()));
    return layout;
}

}  // namespace varnu::test

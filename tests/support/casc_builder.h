#pragma once

// Writes a small but real CASC storage of a later client, as the storage reader and everything
// above it (model sources, model import) meet one on disk:
//   <install>/data/config/ab/cd/<name>   build config naming the root and encoding tables
//   <install>/data/data/BBVVVVVVVV.idx   one index file per bucket (18-byte entries: 9-byte key,
//                                        5-byte location with 30 offset bits, 4-byte size)
//   <install>/data/data/data.NNN         entries: 30-byte header, then a BLTE container
// with a paged encoding table (4 KiB pages) and a root table in the legacy layout or in one of the
// manifest ("TSFM") layouts of newer clients, in one block or in blocks of their own flags.
//
// Keys are derived from the bytes they name but are not MD5 digests: the reader never checks
// them. Files with equal bytes share a content key, as in a real storage.
//
//   CascBuilder()
//       .file("creature/bear/bear.m2", 1001, bearBytes)
//       .file("world/tree.m2", 1002, treeBytes, {'N', 4096})   // plain, chunks of 4 KiB
//       .write(dir.path());
//
//   CascBuilder()
//       .rootLayout(CascRootLayout::ManifestV2)
//       .file("creature/bear/bear.m2", 1001, bearBytes)                  // first block: enUS
//       .rootBlock(kCascLocaleAll, kCascRootNoNameHashes)
//       .file("", 1003, skinBytes)                                       // found by id only
//       .write(dir.path());

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "storage/casc_key.h"
#include "storage/casc_root.h"

namespace varnu::test {

/// The layout of the root table.
enum class CascRootLayout {
    Legacy,          // no header; record count, flags, deltas, then key and name hash interleaved
    ManifestCounts,  // "TSFM", total and named file counts (8.2 to 10.1.5); 12-byte block headers
    ManifestV1,      // "TSFM", a 24-byte header of version 1 (10.1.7 on); 12-byte block headers
    ManifestV2,      // "TSFM", a 24-byte header of version 2; 17-byte block headers
};

constexpr uint32_t kCascLocaleEnUS = 0x2;
constexpr uint32_t kCascLocaleDeDE = 0x10;
constexpr uint32_t kCascLocaleAll = 0xFFFFFFFF;

/// One record and one block of a root table, as cascRootTable writes them.
struct CascRootRecord {
    uint32_t fileDataId = 0;
    CascKey contentKey{};
    uint64_t nameHash = 0;
};
struct CascRootBlock {
    uint32_t localeFlags = kCascLocaleEnUS;
    uint32_t contentFlags = 0;
    std::vector<CascRootRecord> records;  // deltas are taken in this order
};

/// A root table in `layout` holding `blocks` in order (empty blocks included). In the manifest
/// layouts a block whose content flags hold kCascRootNoNameHashes gets no name hashes; the
/// legacy layout writes every record's hash. The first manifest header states at least 100 files
/// and 10 named ones, as any real client does, so that its form is recognised.
std::vector<uint8_t> cascRootTable(CascRootLayout layout, const std::vector<CascRootBlock>& blocks);

/// How one stored file (or table) is wrapped.
struct CascFileStyle {
    char mode = 'Z';          // chunk mode of every chunk: 'N' plain or 'Z' zlib
    size_t chunkBytes = 0;    // 0: one chunk; else chunks of at most this many decoded bytes
    bool tableless = false;   // header size 0: one chunk without a chunk table
    uint32_t archive = 0;     // the data file data.NNN that holds it
};

/// `bytes` as one zlib stream (with its header), as a "Z" chunk holds it.
std::vector<uint8_t> zlibBytes(const std::vector<uint8_t>& bytes);

/// `bytes` wrapped in a BLTE container of the given style.
std::vector<uint8_t> makeBLTE(const std::vector<uint8_t>& bytes, const CascFileStyle& style = CascFileStyle());

/// A key as 32 lower-case hex digits.
std::string hexKey(const CascKey& key);

/// What CascBuilder::write wrote.
struct CascLayout {
    std::string installDir;
    std::string dataDir;            // <install>/<top>/<data>
    std::string configDir;          // <install>/<top>/<config>
    std::string buildConfigPath;
    std::string buildConfigText;
    CascKey rootContentKey{};
    CascKey encodingContentKey{};
    CascKey encodingEncodingKey{};
    std::vector<std::string> indexFiles;
};

class CascBuilder {
public:
    using Edit = std::function<void(std::vector<uint8_t>&)>;

    /// Adds a stored file. An empty path stores it without a name hash (found by id only).
    CascBuilder& file(const std::string& path, uint32_t fileDataId, std::vector<uint8_t> bytes,
                      const CascFileStyle& style = CascFileStyle());
    /// The layout the root table is written in (legacy unless set).
    CascBuilder& rootLayout(CascRootLayout layout);
    /// Files added after this go into a new root block with these flags (the first block, until
    /// this is called, is enUS with no content flags). In the manifest layouts a block whose
    /// content flags hold kCascRootNoNameHashes is written without name hashes; blocks are written
    /// in the order they were begun, empty ones left out, records in ascending file data id.
    CascBuilder& rootBlock(uint32_t localeFlags, uint32_t contentFlags);
    /// The spelling of the folders below the installation ("data", "data", "config").
    CascBuilder& folders(const std::string& top, const std::string& data, const std::string& config);
    /// Changes a table's decoded bytes before they are wrapped: damage, or another layout.
    CascBuilder& editEncodingTable(Edit edit);
    CascBuilder& editRootTable(Edit edit);
    /// Changes the stored container of a file (after wrapping), e.g. cuts it short.
    CascBuilder& editContainer(uint32_t fileDataId, Edit edit);

    /// Writes the storage below `installDir`; throws std::runtime_error when a file will not write.
    CascLayout write(const std::string& installDir) const;

private:
    struct Entry {
        std::string path;
        uint32_t fileDataId = 0;
        std::vector<uint8_t> bytes;
        CascFileStyle style;
        size_t block = 0;
    };
    std::vector<uint8_t> rootTable() const;

    std::vector<Entry> files_;
    CascRootLayout rootLayout_ = CascRootLayout::Legacy;
    std::vector<CascRootBlock> rootBlocks_ = {CascRootBlock()};  // flags only; records from files_
    std::string top_ = "data", data_ = "data", config_ = "config";
    Edit editEncoding_, editRoot_;
    std::map<uint32_t, Edit> editContainer_;
};

}  // namespace varnu::test

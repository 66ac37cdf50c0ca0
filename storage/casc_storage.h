#pragma once

// An opened CASC storage of a later client (Warlords or later), read only.
//
// Folder shape: <install>/data/data holds the .idx index files and the data.NNN data files,
// <install>/data/config the build config; both folder names are found in any letter case
// (Data/data as well). open() reads the build config, the index files, the encoding table and
// the root table; then a file is found by path or file data id:
//   path -> cascPathHash -> nameToId -> file data id -> rootEntries -> content key
//   -> contentToEncoding -> encoding key -> index (first 9 bytes) -> data.NNN, offset, size
//   -> 30-byte entry header + BLTE container -> the file's bytes.
// Sizes and offsets from the index are checked against the data file before anything is
// allocated; a file that decodes only in part reads as empty.
//
// One thread at a time: reads fill the cache of open data files without a lock.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "storage/casc_build_config.h"
#include "storage/casc_encoding.h"
#include "storage/casc_index.h"
#include "storage/casc_key.h"
#include "storage/casc_root.h"

namespace varnu {

/// One open data.NNN file and its size, which bounds every entry read from it.
struct CascDataFile {
    std::ifstream stream;
    uint64_t size = 0;
};

class CascStorage {
public:
    /// Reads the storage below `installDir` (the folder holding "data"). False with a one-line
    /// reason in `*error` (when not null) when no data/data folder, build config, index entry,
    /// encoding table or usable root table is found.
    bool open(const std::string& installDir, std::string* error);

    /// The number of file data ids in the root table.
    size_t fileCount() const { return rootEntries.size(); }

    /// The decoded file; empty when it is not stored or does not read whole. `maxBytes` 0 asks
    /// for the whole file; any other value lets decoding stop after the first BLTE chunk at
    /// whose end that many bytes are there (whole chunks, so the result may be longer).
    /// `path` is matched in any case, with "/" or "\" as separator.
    std::vector<uint8_t> readFile(const std::string& path, size_t maxBytes);
    std::vector<uint8_t> readFileById(uint32_t fileDataId, size_t maxBytes);
    std::vector<uint8_t> readByContentKey(const CascKey& contentKey, size_t maxBytes);
    /// Only the first 9 bytes of `encodingKey` are used.
    std::vector<uint8_t> readByEncodingKey(const CascKey& encodingKey, size_t maxBytes);

    /// Reads the newest index file of each bucket in `dataDir` into `index`. False when there
    /// is none ("no index files in ...") or when they yield no entry.
    bool loadIndexFiles(const std::string& dataDir, std::string* error);
    /// Reads one index file into `index`; true when its header was usable.
    bool parseIndexFile(const std::filesystem::path& path);

    bool opened = false;
    std::string dataDir;
    std::map<uint32_t, std::shared_ptr<CascDataFile>> dataFiles;
    CascBuildConfig buildConfig;
    CascIndexMap index;
    CascEncodingMap contentToEncoding;
    CascRootMap rootEntries;
    CascNameMap nameToId;

private:
    CascDataFile* dataFile(uint32_t archive);
};

}  // namespace varnu

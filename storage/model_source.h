#pragma once

// Where imported models come from: the files of a second, later installation, read through one
// interface whether it is a later client's CASC storage or a game's set of MPQ archives.
//
// The two sources are made by makeCascModelSource (storage/casc_model_source.h) and
// openMpqModelSource (storage/mpq_model_source.h). Paths are written as the extraction names
// them, with "/" separators. An empty buffer means the file is missing, empty or unreadable;
// no source throws for such a file or writes a message.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varnu::assets {

class ModelSource {
public:
    virtual ~ModelSource();

    /// The file's bytes. `maxBytes` 0 asks for the whole file; any other value lets the source
    /// stop once it holds that many: an MPQ source returns at most `maxBytes` bytes, a CASC source
    /// whole decoded chunks, which may be more.
    virtual std::vector<uint8_t> read(const std::string& path, size_t maxBytes) = 0;

    /// The whole file with that file data id; always empty for a source without such ids (MPQ).
    virtual std::vector<uint8_t> readById(uint32_t fileDataId) = 0;
};

}  // namespace varnu::assets

#pragma once

// A model source held in memory, for the import, job and console tests: files by path and by
// file data id, and a record of every call. Paths match as the real sources match them: in any
// letter case, with "/" or "\" separators.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "storage/model_source.h"

namespace varnu::test {

class FakeModelSource : public varnu::assets::ModelSource {
public:
    struct Call {
        std::string path;         // empty for readById
        uint32_t fileDataId = 0;  // 0 for read
        size_t maxBytes = 0;
    };

    FakeModelSource& add(const std::string& path, std::vector<uint8_t> bytes);
    FakeModelSource& addById(uint32_t fileDataId, std::vector<uint8_t> bytes);

    /// At most `maxBytes` bytes (all of them for 0), as an MPQ source returns them.
    std::vector<uint8_t> read(const std::string& path, size_t maxBytes) override;
    std::vector<uint8_t> readById(uint32_t fileDataId) override;

    std::vector<Call> calls() const;
    /// How often the file at `path` was asked for by path.
    size_t readsOf(const std::string& path) const;

private:
    static std::string keyOf(const std::string& path);

    mutable std::mutex mutex_;
    std::map<std::string, std::vector<uint8_t>> byPath_;
    std::map<uint32_t, std::vector<uint8_t>> byId_;
    std::vector<Call> calls_;
};

}  // namespace varnu::test

/*
 * Keeps files in two maps, one keyed by a normalized path and one by file data id, and answers
 * reads from them while logging each read, found or not; every member takes the one mutex, so
 * reads may come from several threads.
 */
#include "tests/support/fake_model_source.h"

#include <algorithm>

#include "core/ascii_case.h"

namespace varnu::test {

// Lowercases and turns "\" into "/", so "World\Tree.M2" and "world/tree.m2" give one key.
std::string FakeModelSource::keyOf(const std::string& path) {
    std::string key = varnu::toLower(path);
    std::replace(key.begin(), key.end(), '\\', '/');
    return key;
}

FakeModelSource& FakeModelSource::add(const std::string& path, std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A path added twice keeps only the later bytes.
    byPath_[keyOf(path)] = std::move(bytes);
    return *this;
}

FakeModelSource& FakeModelSource::addById(uint32_t fileDataId, std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    byId_[fileDataId] = std::move(bytes);
    return *this;
}

std::vector<uint8_t> FakeModelSource::read(const std::string& path, size_t maxBytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Logged before the lookup, so a miss is counted too; a miss returns no bytes, as an empty
    // file would.
    calls_.push_back({path, 0, maxBytes});
    const auto found = byPath_.find(keyOf(path));
    if (found == byPath_.end()) return {};
    const std::vector<uint8_t>& bytes = found->second;
    // 0 means the whole file: with 10 bytes stored, maxBytes 0 gives 10, 4 gives 4, 50 gives 10.
    const size_t n = maxBytes == 0 ? bytes.size() : std::min(maxBytes, bytes.size());
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

std::vector<uint8_t> FakeModelSource::readById(uint32_t fileDataId) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({std::string(), fileDataId, 0});
    const auto found = byId_.find(fileDataId);
    return found == byId_.end() ? std::vector<uint8_t>() : found->second;
}

std::vector<FakeModelSource::Call> FakeModelSource::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

size_t FakeModelSource::readsOf(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string key = keyOf(path);
    // Calls by id have an empty path and are skipped; logged paths are keyed like stored ones, so
    // case or separator differences count together.
    return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) {
        return !c.path.empty() && keyOf(c.path) == key;
    }));
}

}  // namespace varnu::test

/*
 * Adapts an opened CascStorage to the ModelSource interface. Each path read is passed to the
 * storage with its byte limit unchanged; reads by file data id pass 0 as the byte limit.
 */
#include "storage/casc_model_source.h"

#include "storage/casc_storage.h"

namespace varnu::assets {

namespace {

class CascModelSource : public ModelSource {
public:
    explicit CascModelSource(CascStorage& storage) : storage(&storage) {}

    std::vector<uint8_t> read(const std::string& path, size_t maxBytes) override {
        return storage->readFile(path, maxBytes);
    }

    std::vector<uint8_t> readById(uint32_t fileDataId) override { return storage->readFileById(fileDataId, 0); }

private:
    CascStorage* storage;  // not owned
};

}  // namespace

std::unique_ptr<ModelSource> makeCascModelSource(CascStorage& storage) {
    return std::make_unique<CascModelSource>(storage);
}

}  // namespace varnu::assets

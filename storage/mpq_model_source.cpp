#include "storage/mpq_model_source.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

#include <StormLib.h>

#include "storage/mpq_archive_set.h"

namespace varnu::assets {

namespace {

class MpqModelSource : public ModelSource {
public:
    MpqModelSource() = default;
    MpqModelSource(const MpqModelSource&) = delete;
    MpqModelSource& operator=(const MpqModelSource&) = delete;

    ~MpqModelSource() override {
        const std::lock_guard<std::mutex> lock(mutex);
        for (HANDLE archive : archives) SFileCloseArchive(archive);
    }

    /// Takes ownership of an opened archive; later archives win over earlier ones.
    void addArchive(HANDLE archive) {
        const std::lock_guard<std::mutex> lock(mutex);
        archives.push_back(archive);
    }

    bool empty() {
        const std::lock_guard<std::mutex> lock(mutex);
        return archives.empty();
    }

    std::vector<uint8_t> read(const std::string& path, size_t maxBytes) override {
        // Archive names separate folders with "\"; case is left alone, the name hash ignores it.
        std::string name = path;
        std::replace(name.begin(), name.end(), '/', '\\');
        const std::lock_guard<std::mutex> lock(mutex);
        for (auto archive = archives.rbegin(); archive != archives.rend(); ++archive) {
            std::vector<uint8_t> bytes = readFrom(*archive, name, maxBytes);
            if (!bytes.empty()) return bytes;
        }
        return {};
    }

    std::vector<uint8_t> readById(uint32_t) override { return {}; }

private:
    // The file's first min(size, maxBytes) bytes from one archive (all when maxBytes is 0);
    // empty when the archive does not hold it, states no usable size, or delivers nothing.
    static std::vector<uint8_t> readFrom(HANDLE archive, const std::string& name, size_t maxBytes) {
        HANDLE file = nullptr;
        if (!SFileOpenFileEx(archive, name.c_str(), SFILE_OPEN_FROM_MPQ, &file)) return {};
        const DWORD size = SFileGetFileSize(file, nullptr);
        if (size == 0 || size == SFILE_INVALID_SIZE) {
            SFileCloseFile(file);
            return {};
        }
        const DWORD count = (maxBytes == 0 || maxBytes >= size) ? size : static_cast<DWORD>(maxBytes);
        std::vector<uint8_t> bytes(count);
        DWORD delivered = 0;
        const bool ok = SFileReadFile(file, bytes.data(), count, &delivered, nullptr);
        SFileCloseFile(file);
        // StormLib reports failure for a read that hit the end of the file even when every byte
        // asked for arrived; only a short read counts as failed.
        if (!ok && delivered != count) return {};
        bytes.resize(delivered);
        return bytes;
    }

    std::vector<HANDLE> archives;  // lowest priority first; owned
    std::mutex mutex;              // held around every use of `archives`
};

std::unique_ptr<ModelSource> refuse(std::string* error, const std::string& message) {
    if (error) *error = message;
    return nullptr;
}

}  // namespace

std::unique_ptr<ModelSource> openMpqModelSource(const std::string& installDir, const std::string& expansion,
                                                std::string* error) {
    MpqArchiveSet paths;
    try {
        paths = listMpqArchives(installDir, expansion, "");
    } catch (const std::filesystem::filesystem_error& failure) {
        // Saying there are no archives would send the user looking for them elsewhere; the
        // folder is there but cannot be read, and the system says why.
        return refuse(error, "cannot read the folder " + failure.path1().string() + ": " + failure.code().message());
    }
    if (paths.empty()) return refuse(error, "no MPQ archives found in " + installDir);

    auto source = std::make_unique<MpqModelSource>();
    for (const std::string& path : paths) {
        // Read-only: the installation is never written, and the user may not be allowed to.
        HANDLE archive = nullptr;
        if (SFileOpenArchive(path.c_str(), 0, MPQ_OPEN_READ_ONLY, &archive)) source->addArchive(archive);
    }
    if (source->empty()) return refuse(error, "none of the MPQ archives in " + installDir + " would open");
    return source;
}

}  // namespace varnu::assets

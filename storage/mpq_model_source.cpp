#include "storage/mpq_model_source.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

#include <StormLib.h>

#include "storage/mpq_archive_check.h"
#include "storage/mpq_file_check.h"
#include "storage/mpq_file_unpack.h"
#include "storage/positioned_file.h"
#include "storage/mpq_archive_set.h"

namespace varnu::assets {

namespace {

// How much of a model is unpacked at a time for a whole read; this only sizes buffers.
constexpr size_t kReadPieceBytes = 1 << 20;
// The reader hands on a piece only once it is full, so a look at a file's first bytes goes
// through a reader of small pieces: the import rejects most files by their header, and a look
// then unpacks a sector or two, not the whole of a piece.
constexpr size_t kLookPieceBytes = 4096;

class MpqModelSource : public ModelSource {
public:
    MpqModelSource() = default;
    MpqModelSource(const MpqModelSource&) = delete;
    MpqModelSource& operator=(const MpqModelSource&) = delete;

    ~MpqModelSource() override {
        const std::lock_guard<std::mutex> lock(mutex);
        for (Archive& archive : archives) SFileCloseArchive(archive.handle);
    }

    /// Takes ownership of an opened archive; later archives win over earlier ones.
    void addArchive(HANDLE handle, const std::string& path, const MpqArchiveLayout& layout) {
        const std::lock_guard<std::mutex> lock(mutex);
        archives.push_back(Archive{handle, PositionedFile(path), layout});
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
        MpqFileReader& through = maxBytes != 0 && maxBytes < kReadPieceBytes ? lookReader : reader;
        for (auto archive = archives.rbegin(); archive != archives.rend(); ++archive) {
            std::vector<uint8_t> bytes = readFrom(*archive, name, maxBytes, through);
            if (!bytes.empty()) return bytes;
        }
        return {};
    }

    std::vector<uint8_t> readById(uint32_t) override { return {}; }

private:
    struct Archive {
        HANDLE handle;
        PositionedFile file;       // for our own read of a member's stored data
        MpqArchiveLayout layout;
    };

    // The file's first min(size, maxBytes) bytes from one archive (all when maxBytes is 0);
    // empty when the archive does not hold it as a whole file, or when its layout, its sector
    // table or a sector of those bytes is damaged. The bytes come from our own checked read of
    // the stored data, as the extraction's do: a damaged sector fails instead of passing as good.
    static std::vector<uint8_t> readFrom(const Archive& archive, const std::string& name, size_t maxBytes,
                                         MpqFileReader& reader) {
        HANDLE file = nullptr;
        if (!SFileOpenFileEx(archive.handle, name.c_str(), SFILE_OPEN_FROM_MPQ, &file)) return {};
        MpqFileLayout layout;
        const bool located = openedMpqFileLayout(file, layout);
        SFileCloseFile(file);
        // An incremental update is a delta, not the model; a deletion marker says it is gone.
        if (!located || layout.fileSize == 0 || !isReadableWholeMember(layout)) return {};
        const size_t count = (maxBytes == 0 || maxBytes >= layout.fileSize) ? layout.fileSize : maxBytes;
        // Grown as the pieces arrive, never sized from the size the archive states: that may be
        // far more than its stored bytes hold.
        std::vector<uint8_t> bytes;
        const UnpackResult read = reader.read(archive.file, archive.layout, layout,
                                              [&bytes, count](const uint8_t* data, size_t size) {
                                                  const size_t taken = std::min(size, count - bytes.size());
                                                  bytes.insert(bytes.end(), data, data + taken);
                                                  return bytes.size() < count;  // enough ends the read
                                              });
        if (!read.unpacked && bytes.size() < count) return {};
        return bytes;
    }

    std::vector<Archive> archives;  // lowest priority first; owned
    MpqFileReader reader{kReadPieceBytes};
    MpqFileReader lookReader{kLookPieceBytes};
    std::mutex mutex;               // held around every use of `archives` and the readers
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
        // Checked by our own code before StormLib sees it: a damaged archive is skipped, not
        // allowed to take the import down. StormLib is kept from reading the (attributes) inside
        // its open, where our look at stored data could not come first; nothing here uses it.
        MpqArchiveLayout layout;
        if (HANDLE archive = openCheckedMpqArchive(path, MPQ_OPEN_NO_LISTFILE | MPQ_OPEN_NO_ATTRIBUTES, nullptr, &layout)) {
            source->addArchive(archive, path, layout);
        }
    }
    if (source->empty()) return refuse(error, "none of the MPQ archives in " + installDir + " would open");
    return source;
}

}  // namespace varnu::assets

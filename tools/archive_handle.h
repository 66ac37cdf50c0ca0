#pragma once

// One MPQ archive of the game, opened read-only through StormLib and closed when the object
// goes away. The game installation belongs to the user: an archive opened for writing could be
// changed by StormLib (its tables rewritten on close), so nothing here asks for write access.
// Its header and tables are checked by our own code first (storage/mpq_archive_check.h).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/mpq_archive_check.h"
#include "storage/positioned_file.h"

namespace varnu::tools {

/// What an archive is opened for. Listing needs its (listfile) for the names, which is added
/// after our look at its data (listing_guard.h); reading finds members by name through the hash
/// table alone, so it skips parsing the listfile, which for the game's large archives is most of
/// the cost of an open. Neither lets StormLib read the "(listfile)" or the "(attributes)" inside
/// its open, where our look at stored data cannot come first.
enum class ArchiveUse { Listing, Reading };

class ArchiveHandle {
public:
    ArchiveHandle() = default;
    ~ArchiveHandle();
    ArchiveHandle(ArchiveHandle&& other) noexcept;
    ArchiveHandle& operator=(ArchiveHandle&& other) noexcept;
    ArchiveHandle(const ArchiveHandle&) = delete;
    ArchiveHandle& operator=(const ArchiveHandle&) = delete;

    /// Opens the archive at `path` read-only for `use` and, for listing, adds its own listfile and
    /// then `listfile`, an external one, when that is not empty (an external listfile that cannot
    /// be added is ignored). False when our checks refuse the archive (or, for listing, its own
    /// listfile) or it does not open, with the reason in words in `*reason` when it is given.
    bool open(const std::string& path, ArchiveUse use, const std::string& listfile = "",
              std::string* reason = nullptr);

    /// Closes the archive now; nothing happens when none is open.
    void close();

    /// The StormLib handle; null when closed.
    void* get() const { return handle_; }
    /// What our checks learnt of the archive, and the archive file for our own looks into it.
    const MpqArchiveLayout& layout() const { return layout_; }
    const PositionedFile& file() const { return file_; }

private:
    void* handle_ = nullptr;
    MpqArchiveLayout layout_;
    PositionedFile file_;
};

/// An archive of the set, opened, with its full path for messages.
struct OpenArchive {
    ArchiveHandle handle;
    std::string path;
    // The CRC-32 its "(attributes)" records for each block (0 for none); shared by the handle
    // sets of all workers. Empty until loadRecordedCrcs (member_reader.h) reads it.
    std::shared_ptr<const std::vector<uint32_t>> recordedCrcs;
};

/// An archive of the set that would not open, with the reason.
struct UnopenedArchive {
    std::string path;
    std::string reason;
};

/// Opens every archive of `paths` (lowest priority first) for `use`; the ones that open, in the
/// same order. Each one that does not is added to `unopened`. Prints nothing.
std::vector<OpenArchive> openArchiveSet(const std::vector<std::string>& paths, ArchiveUse use,
                                        const std::string& listfile, std::vector<UnopenedArchive>& unopened);

}  // namespace varnu::tools

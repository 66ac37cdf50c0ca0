/*
 * Pairs a StormLib archive handle with what our checks learnt of its layout and a separate file of
 * the same path for our own reads. open first lets the checks vet the archive, then opens that
 * file, and for listing adds the archive's checked own listfile. close releases both, and the
 * destructor and move assignment call it so no handle is leaked. openArchiveSet tries every path
 * and collects failures instead of stopping.
 */
#include "tools/archive_handle.h"

#include <utility>

#include <StormLib.h>

#include "storage/mpq_archive_check.h"
#include "tools/listing_guard.h"

namespace varnu::tools {

ArchiveHandle::~ArchiveHandle() { close(); }

// The moved-from object is left with a null handle, so its destructor closes nothing.
ArchiveHandle::ArchiveHandle(ArchiveHandle&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), layout_(other.layout_), file_(std::move(other.file_)) {}

ArchiveHandle& ArchiveHandle::operator=(ArchiveHandle&& other) noexcept {
    if (this != &other) {
        // Releases this object's own archive before taking the other's; without it the old
        // StormLib handle would leak.
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        layout_ = other.layout_;
        file_ = std::move(other.file_);
    }
    return *this;
}

bool ArchiveHandle::open(const std::string& path, ArchiveUse use, const std::string& listfile, std::string* reason) {
    close();
    // StormLib never reads the "(listfile)" inside its open: for listing it is added below,
    // after our look at its data.
    handle_ = openCheckedMpqArchive(path, MPQ_OPEN_NO_ATTRIBUTES | MPQ_OPEN_NO_LISTFILE, reason, &layout_);
    if (!handle_) return false;
    file_ = PositionedFile(path);
    if (!file_.isOpen()) {
        if (reason) *reason = file_.error();
        close();
        return false;
    }
    if (use == ArchiveUse::Listing) {
        if (!addCheckedListfile(handle_, file_, layout_, reason)) {
            close();
            return false;
        }
        if (!listfile.empty()) SFileAddListFile(handle_, listfile.c_str());
    }
    return true;
}

void ArchiveHandle::close() {
    if (handle_) SFileCloseArchive(std::exchange(handle_, nullptr));
    // Resets the file even when no handle was open.
    file_ = PositionedFile();
}

std::vector<OpenArchive> openArchiveSet(const std::vector<std::string>& paths, ArchiveUse use,
                                        const std::string& listfile, std::vector<UnopenedArchive>& unopened) {
    std::vector<OpenArchive> archives;
    archives.reserve(paths.size());
    for (const std::string& path : paths) {
        OpenArchive archive;
        std::string reason;
        // A failed open leaves the archive closed; its reason goes into unopened and the remaining
        // paths are still tried.
        if (!archive.handle.open(path, use, listfile, &reason)) {
            unopened.push_back({path, reason});
            continue;
        }
        archive.path = path;
        archives.push_back(std::move(archive));
    }
    return archives;
}

}  // namespace varnu::tools

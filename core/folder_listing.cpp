#include "core/folder_listing.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace varnu {

namespace {

// What one batch reads at most: as much as the C library's own listing reads at once.
constexpr size_t kBatchBytes = 32768;

/// A batch whose entries do not add up: the system's fault, told as one.
FolderBatches::Read brokenBatch() {
    errno = EIO;
    return FolderBatches::Read::Failed;
}

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

FolderListing::FolderListing(int fd) : dir_(fd >= 0 ? ::fdopendir(fd) : nullptr) {
    if (dir_ == nullptr && fd >= 0) ::close(fd);
}

FolderListing::~FolderListing() {
    if (dir_ != nullptr) ::closedir(dir_);
}

const dirent* FolderListing::next(bool& failed) {
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir_);
        if (entry == nullptr) {
            if (errno != 0) failed = true;
            return nullptr;
        }
        if (!isDotOrDotDot(entry->d_name)) return entry;
    }
}

FolderBatches::Read FolderBatches::next(const std::function<void(const char* name, unsigned char type)>& take) {
    if (batch_.empty()) {
        if (::lseek(fd_, 0, SEEK_SET) != 0) return Read::Failed;
        batch_.resize(kBatchBytes);
    }
    const ssize_t got = ::getdents64(fd_, batch_.data(), batch_.size());
    if (got < 0) return Read::Failed;
    if (got == 0) return Read::End;
    const size_t end = static_cast<size_t>(got);
    constexpr size_t kNameAt = offsetof(dirent64, d_name);
    // Each entry's head is copied out and its name read in place, each within the batch.
    for (size_t at = 0; at < end;) {
        dirent64 entry{};
        if (end - at < kNameAt) return brokenBatch();
        std::memcpy(&entry, batch_.data() + at, kNameAt);
        const size_t length = entry.d_reclen;
        if (length <= kNameAt || length > end - at) return brokenBatch();
        const char* name = batch_.data() + at + kNameAt;
        if (::strnlen(name, length - kNameAt) == length - kNameAt) return brokenBatch();
        if (!isDotOrDotDot(name)) take(name, entry.d_type);
        at += length;
    }
    return Read::Batch;
}

}  // namespace varnu

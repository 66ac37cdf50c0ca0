#include "core/folder_listing.h"

#include <cerrno>

#include <unistd.h>

namespace varnu {

namespace {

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

}  // namespace varnu

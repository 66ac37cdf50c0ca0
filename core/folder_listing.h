#pragma once

// The entries of an open folder, read one at a time, "." and ".." passed over. It owns the folder
// descriptor it is given, which is closed with it (or at once, when it cannot be listed).

#include <dirent.h>

namespace varnu {

class FolderListing {
public:
    /// Lists the folder open at `fd` (-1 gives a listing that is not open).
    explicit FolderListing(int fd);
    ~FolderListing();
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    bool isOpen() const { return dir_ != nullptr; }
    /// The listed folder's descriptor, for looking at an entry relative to it.
    int fd() const { return ::dirfd(dir_); }
    /// The next entry; null at the end, or when reading failed, which sets `failed`.
    const dirent* next(bool& failed);

private:
    DIR* dir_;
};

}  // namespace varnu

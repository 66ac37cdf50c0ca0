#pragma once

// The entries of an open folder, read one at a time, "." and ".." passed over. It owns the folder
// descriptor it is given, which is closed with it (or at once, when it cannot be listed). Or read a
// batch at a time through a descriptor that stays its owner's, as far as the reader wants: on a
// drive behind a program (FUSE) each batch is a trip to it, as each descriptor opened or closed is.

#include <cstddef>
#include <functional>
#include <vector>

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

/// The names of an open folder, "." and ".." passed over, read from its start a batch (one read of
/// the system, some tens of names or more) at a time.
class FolderBatches {
public:
    enum class Read { Batch, End, Failed };

    /// Reads the folder open at `fd`, which stays open and its owner's, read to where this stopped.
    explicit FolderBatches(int fd) : fd_(fd) {}

    /// Hands each name of the next batch, with its type (a DT_ value, DT_UNKNOWN where the drive
    /// does not say), to `take`. End once the names have ended; Failed, with errno, when the batch
    /// cannot be read, or the system's batch does not add up.
    Read next(const std::function<void(const char* name, unsigned char type)>& take);

private:
    int fd_;
    std::vector<char> batch_;  // empty before the first read
};

}  // namespace varnu

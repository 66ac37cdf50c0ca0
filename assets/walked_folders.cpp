// Tells whether the folders a save walked changed while it read their files.

#include "assets/walked_folders.h"

#include <cstring>
#include <random>

#include <fcntl.h>

#include "core/atomic_file.h"
#include "core/folder_listing.h"
#include "core/unique_fd.h"

namespace varnu::assets {

namespace {

constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;

// Whole nanoseconds since the epoch in one signed 64-bit count, so two stamps compare as plain
// numbers: 5 s and 10 ns give 5,000,000,010.
int64_t nanosecondsOf(const timespec& time) { return int64_t(time.tv_sec) * kNanosecondsPerSecond + time.tv_nsec; }

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

/// `x` with its bits spread over the whole word (the finaliser of splitmix64).
uint64_t mixed(uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

/// A seed of this run's own, so that names cannot be chosen to make two listings look alike.
uint64_t randomSeed() {
    std::random_device device;
    // Two draws of random_device go into one 64-bit seed, the first shifted into the high half and
    // the second folded in by XOR.
    return (uint64_t(device()) << 32) ^ device();
}

}  // namespace

// A pack named "x.zip" gives the prefix "x.zip.tmp-", which counts() checks each listed name
// against.
WalkedFolders::WalkedFolders(std::string packFileName, int64_t freshStamps)
    : packTemporaryPrefix_(std::move(packFileName) + ".tmp-"), freshStamps_(freshStamps), seed_(randomSeed()) {}

bool WalkedFolders::note(int fd, const std::string& relative, size_t& number, struct stat& status) {
    // Read before the stamps: a change after them is stamped no earlier than a tick before this.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (::fstat(fd, &status) != 0) return false;
    Folder folder;
    folder.relative = relative;
    folder.device = static_cast<uint64_t>(status.st_dev);
    folder.inode = static_cast<uint64_t>(status.st_ino);
    folder.modified = status.st_mtim;
    folder.changed = status.st_ctim;
    const DriveTraits& traits = traitsOf(folder.device, fd);
    folder.inodeMayChange = traits.inodeMayChange || traits.folderInodeMayChange;
    // Fresh means stamped at or after freshFrom. With the clock at 100 s and the default 3 s,
    // freshFrom is 97 s, so a folder modified at 98 s is also compared by its listing. So is a
    // folder stamped after now.
    const int64_t freshFrom = nanosecondsOf(now) - freshStamps_;
    const bool fresh = nanosecondsOf(folder.modified) >= freshFrom || nanosecondsOf(folder.changed) >= freshFrom;
    folder.listedToo = fresh || folder.inodeMayChange;
    // The number is the folder's index in folders_, and listed() finds the folder again by it.
    number = folders_.size();
    folders_.push_back(std::move(folder));
    return true;
}

void WalkedFolders::listed(size_t number, const dirent& entry) {
    Folder& folder = folders_[number];
    // The entries the save makes itself are skipped here and in sameListing alike, so both counts
    // and both sums cover the same names.
    if (!counts(folder, entry.d_name)) return;
    ++folder.entries;
    // The digest is a wrapping sum of per-entry hashes, so the order in which a listing gives its
    // entries does not change it.
    folder.digest += entryDigest(entry.d_name, entry.d_ino, folder.inodeMayChange);
}

bool WalkedFolders::inodeMayChange(const struct stat& status, int folderFd, const char* name) {
    const uint64_t device = static_cast<uint64_t>(status.st_dev);
    const auto known = drives_.find(device);
    // A device seen before is answered from its cached traits without opening the file.
    if (known != drives_.end()) return known->second.inodeMayChange;
    const UniqueFd file(::openat(folderFd, name, O_PATH | O_CLOEXEC));
    // Where the drive cannot be asked, the cautious answer, for this file alone.
    return !file.valid() || traitsOf(device, file.get()).inodeMayChange;
}

void WalkedFolders::writesInto(const struct stat& status, std::string made) {
    made_ = std::move(made);
    for (Folder& folder : folders_) {
        // The folder is matched by device and inode, not by path. Every noted folder with that
        // identity is marked.
        if (folder.device == static_cast<uint64_t>(status.st_dev) && folder.inode == static_cast<uint64_t>(status.st_ino)) {
            folder.writtenInto = true;
        }
    }
}

std::optional<std::string> WalkedFolders::firstChanged(int sourceFd) const {
    for (const Folder& folder : folders_) {
        const char* path = folder.relative.empty() ? "." : folder.relative.c_str();
        struct stat now {};
        // A folder that is neither fresh, nor on a drive whose numbers may change, nor the pack's
        // is judged by its status alone, without being opened. Because links are not followed, a
        // link put in its place fails the folder test in sameStatus.
        if (!folder.listedToo && !folder.writtenInto) {
            if (::fstatat(sourceFd, path, &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameStatus(folder, now)) {
                return folder.relative;
            }
            continue;
        }
        // Listed through the very folder whose status is compared.
        FolderListing listing(::openat(sourceFd, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // A path that no longer opens as a folder, including one that is now a link, counts as
        // changed.
        if (!listing.isOpen() || ::fstat(listing.fd(), &now) != 0) return folder.relative;
        if (!sameStatus(folder, now) || !sameListing(folder, listing)) return folder.relative;
    }
    return std::nullopt;
}

uint64_t WalkedFolders::entryDigest(const char* name, uint64_t inode, bool namesOnly) const {
    uint64_t hash = seed_ ^ 0xCBF29CE484222325ull;  // FNV-1a over the name
    for (const char* c = name; *c != '\0'; ++c) {
        hash ^= static_cast<unsigned char>(*c);
        hash *= 0x100000001B3ull;
    }
    // With namesOnly the inode number is left out, so a drive that renumbers its files leaves the
    // digest as it was.
    return mixed(hash ^ mixed(namesOnly ? seed_ : inode ^ seed_));
}

bool WalkedFolders::counts(const Folder& folder, const char* name) const {
    // made_ is left out only in the pack's own folder, and only when the save made a folder there.
    if (folder.writtenInto && !made_.empty() && made_ == name) return false;
    // A name is dropped only when it both starts with the prefix and is an unfinished file's name.
    return std::strncmp(name, packTemporaryPrefix_.c_str(), packTemporaryPrefix_.size()) != 0 ||
           !isUnfinishedFileName(name);
}

bool WalkedFolders::sameStatus(const Folder& folder, const struct stat& now) {
    if (!S_ISDIR(now.st_mode) || folder.device != static_cast<uint64_t>(now.st_dev)) return false;
    // The device is always compared. The inode number is compared only where the drive keeps it
    // steady.
    if (!folder.inodeMayChange && folder.inode != static_cast<uint64_t>(now.st_ino)) return false;
    // The pack's own folder changes as the pack is written in it: its listing tells the rest.
    if (folder.writtenInto) return true;
    if (!sameTime(folder.modified, now.st_mtim)) return false;
    // The change time is compared only where the inode is steady. The modification time is
    // compared in every folder but the pack's.
    return folder.inodeMayChange || sameTime(folder.changed, now.st_ctim);
}

bool WalkedFolders::sameListing(const Folder& folder, FolderListing& listing) const {
    uint64_t entries = 0, digest = 0;
    bool failed = false;
    while (const dirent* entry = listing.next(failed)) {
        if (!counts(folder, entry->d_name)) continue;
        ++entries;
        digest += entryDigest(entry->d_name, entry->d_ino, folder.inodeMayChange);
    }
    // A listing that fails partway counts as changed, even when the sums happen to match.
    return !failed && entries == folder.entries && digest == folder.digest;
}

const DriveTraits& WalkedFolders::traitsOf(uint64_t device, int fdOnIt) {
    const auto known = drives_.find(device);
    if (known != drives_.end()) return known->second;
    // std::map keeps references to its elements valid across later inserts, so the reference
    // returned here stays usable.
    return drives_.emplace(device, driveTraitsOf(fdOnIt)).first->second;
}

}  // namespace varnu::assets

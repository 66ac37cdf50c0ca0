// Locks over folder trees: flocks on a folder and on every folder up its real parent chain.

#include "assets/install/folder_lock.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace varnu::assets {

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

struct FolderId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FolderId& other) const { return device == other.device && inode == other.inode; }
};

bool idOf(int fd, FolderId& id) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    id = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
    return true;
}

int openForLooking(int folder, const char* name) {
    return ::openat(folder, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

/// An open description of its own of the folder open at `fd`, for reading: a lock needs one, and
/// a descriptor opened for looking only takes none.
int openForReading(int fd) { return ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

FolderLockResult tryFlock(int fd, int operation) {
    while (::flock(fd, operation | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? FolderLockResult::Busy : FolderLockResult::Failed;
    }
    return FolderLockResult::Taken;
}

/// A description of its own of the folder open at `folder`, in `readable`, locked shared; Failed,
/// with `readable` not valid, when it cannot be opened for reading.
FolderLockResult lockSharedThrough(int folder, UniqueFd& readable) {
    readable.reset(openForReading(folder));
    return readable.valid() ? tryFlock(readable.get(), LOCK_SH) : FolderLockResult::Failed;
}

/// Who holds the folder open at `fd`, which would not lock exclusively: when a shared lock can be
/// had, nobody holds it but for the folders inside it. The probe's lock goes with its descriptor.
BusyAt holderOf(int fd) {
    const UniqueFd probe(openForReading(fd));
    if (probe.valid() && tryFlock(probe.get(), LOCK_SH) == FolderLockResult::Taken) return BusyAt::Inside;
    return BusyAt::Folder;
}

}  // namespace

FolderLockResult tryLockFolder(int fd) { return tryFlock(fd, LOCK_EX); }

FolderLockResult tryLockFolderShared(int fd) {
    // A file system that takes no lock holds nobody else's either.
    return tryFlock(fd, LOCK_SH) == FolderLockResult::Busy ? FolderLockResult::Busy : FolderLockResult::Taken;
}

std::vector<UniqueFd> openFoldersAbove(int fd) {
    std::vector<UniqueFd> above;
    FolderId current;
    if (!idOf(fd, current)) return above;
    for (int from = fd;;) {
        UniqueFd parent(openForLooking(from, ".."));
        FolderId id;
        if (!parent.valid() || !idOf(parent.get(), id) || id == current) break;  // the root is its own parent
        current = id;
        above.push_back(std::move(parent));
        from = above.back().get();
    }
    return above;
}

std::string openFolderPath(int fd) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink(self, error);
    if (!error && path.is_absolute()) return path.string();
    return {};
}

FolderTreeLocks::Held* FolderTreeLocks::find(int fd) {
    FolderId id;
    if (!idOf(fd, id)) return nullptr;
    for (Held& held : held_) {
        if (held.device == id.device && held.inode == id.inode) return &held;
    }
    return nullptr;
}

FolderLockResult FolderTreeLocks::lock(int fd, const std::string& name) {
    const UniqueFd folder(openForLooking(fd, "."));
    if (!folder.valid()) return FolderLockResult::Failed;
    const std::vector<UniqueFd> above = openFoldersAbove(folder.get());
    const size_t before = held_.size();
    size_t converted = kNone;
    const FolderLockResult result = lockFolder(folder.get(), converted);
    return lockAllAbove(result, above, name + "/..", before, converted);
}

FolderLockResult FolderTreeLocks::lockShared(int fd, const std::string& name) {
    UniqueFd folder(openForLooking(fd, "."));
    if (!folder.valid()) return FolderLockResult::Failed;
    std::vector<UniqueFd> chain = openFoldersAbove(folder.get());
    chain.insert(chain.begin(), std::move(folder));
    return lockAllAbove(FolderLockResult::Taken, chain, name, held_.size(), kNone);
}

FolderLockResult FolderTreeLocks::lockAllAbove(FolderLockResult result, const std::vector<UniqueFd>& above,
                                               std::string name, size_t before, size_t converted) {
    for (size_t i = 0; result == FolderLockResult::Taken && i < above.size(); ++i, name += "/..") {
        result = lockAbove(above[i].get(), name);
    }
    if (result == FolderLockResult::Taken) return result;
    const int reason = errno;
    held_.resize(before);
    // Shared again, as it was held before; the system lets go of it first, so it may be gone.
    if (converted != kNone) {
        held_[converted].exclusive = false;
        if (tryFlock(held_[converted].fd.get(), LOCK_SH) != FolderLockResult::Taken) {
            held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(converted));
        }
    }
    errno = reason;
    return result;
}

FolderLockResult FolderTreeLocks::lockFolder(int folder, size_t& converted) {
    // Held shared, as a folder above one these locks hold: made exclusive in place, as an
    // exclusive lock on a second description of it would meet the first.
    if (Held* held = find(folder)) {
        const FolderLockResult result = tryFlock(held->fd.get(), LOCK_EX);
        if (result == FolderLockResult::Busy) busy_ = {holderOf(folder), {}};
        converted = static_cast<size_t>(held - held_.data());
        if (result == FolderLockResult::Taken) held->exclusive = true;
        return result;
    }
    UniqueFd readable(openForReading(folder));
    if (!readable.valid()) return FolderLockResult::Failed;
    const FolderLockResult result = tryLockFolder(readable.get());
    if (result == FolderLockResult::Busy) busy_ = {holderOf(folder), {}};
    if (result != FolderLockResult::Taken) return result;
    FolderId id;
    idOf(readable.get(), id);
    held_.push_back({id.device, id.inode, std::move(readable), true});
    return result;
}

FolderLockResult FolderTreeLocks::lockAbove(int folder, const std::string& name) {
    if (find(folder) != nullptr) return FolderLockResult::Taken;
    UniqueFd readable;
    switch (lockSharedThrough(folder, readable)) {
        case FolderLockResult::Taken: break;
        case FolderLockResult::Busy: {
            const std::string path = openFolderPath(readable.get());
            busy_ = {BusyAt::Above, path.empty() ? name : path};
            return FolderLockResult::Busy;
        }
        // Passed over: a folder it may not read, or a file system that takes no lock.
        case FolderLockResult::Failed: return FolderLockResult::Taken;
    }
    FolderId id;
    idOf(readable.get(), id);
    held_.push_back({id.device, id.inode, std::move(readable), false});
    return FolderLockResult::Taken;
}

}  // namespace varnu::assets

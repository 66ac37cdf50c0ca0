#include "assets/install_traces.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "assets/install/install_record.h"
#include "assets/pack_paths.h"
#include "core/unique_fd.h"

namespace varnu::assets {

namespace {

/// An open folder's entries, read one at a time; the folder goes with it.
class FolderListing {
public:
    explicit FolderListing(int fd) : dir_(fd >= 0 ? ::fdopendir(fd) : nullptr) {
        if (dir_ == nullptr && fd >= 0) ::close(fd);
    }
    ~FolderListing() {
        if (dir_ != nullptr) ::closedir(dir_);
    }
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    bool isOpen() const { return dir_ != nullptr; }
    /// The next name other than "." and ".."; false at the end, with `failed` when reading failed.
    bool next(std::string& name, bool& failed) {
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir_);
            if (entry == nullptr) {
                failed = errno != 0;
                return false;
            }
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                name = entry->d_name;
                return true;
            }
        }
    }

private:
    DIR* dir_;
};

/// An open staging folder of the name `name`.
StagingState stagingState(int staging, const std::string& name) {
    if (name == kInstallStagingFolder) {
        struct stat record {};
        if (::fstatat(staging, kInstallRecordName, &record, AT_SYMLINK_NOFOLLOW) == 0) return StagingState::CutOff;
        return errno == ENOENT ? StagingState::Settled : StagingState::Unreadable;
    }
    FolderListing listing(::dup(staging));
    if (!listing.isOpen()) return StagingState::Unreadable;
    std::string entry;
    bool failed = false;
    if (listing.next(entry, failed)) return StagingState::Reached;
    return failed ? StagingState::Unreadable : StagingState::Settled;
}

/// What a failed open of a staging folder says of it.
StagingState unopened(int reason) {
    return reason == ENOENT || reason == ENOTDIR || reason == ELOOP ? StagingState::Settled : StagingState::Unreadable;
}

StagingState stagingStateIn(int folder, const std::string& name) {
    const UniqueFd staging(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return staging.valid() ? stagingState(staging.get(), name) : unopened(errno);
}

}  // namespace

StagingState stagingStateAt(const std::string& path) {
    const UniqueFd staging(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!staging.valid()) return unopened(errno);
    return stagingState(staging.get(), std::filesystem::path(path).filename().string());
}

StagingState installTraceIn(int folder, std::string& name) {
    FolderListing listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.isOpen()) {
        name = kInstallStagingFolder;
        return stagingStateIn(folder, name);
    }
    std::string entry;
    bool failed = false;
    while (listing.next(entry, failed)) {
        if (!isInstallStagingName(entry)) continue;
        const StagingState state = stagingStateIn(folder, entry);
        if (state == StagingState::Settled) continue;
        name = entry;
        return state;
    }
    return StagingState::Settled;
}

std::string cutOffMessage(const std::string& folder) {
    return "An earlier install into " + folder + " was cut off and is not settled yet, so nothing was saved: " +
           "install a pack into " + folder + " again to settle it, then save.";
}

std::string reachedMessage(const std::string& folder, const std::string& area) {
    return "An install into another folder that reaches " + folder +
           " through a link is running, or was cut off and is not settled yet, so nothing was saved (its files wait "
           "in " + area + "): let it end, or install a pack into that other folder again to settle it, then save.";
}

}  // namespace varnu::assets

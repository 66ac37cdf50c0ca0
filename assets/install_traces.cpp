// Looks for what an install that is running, or did not finish, keeps in a folder, for a save.

#include "assets/install_traces.h"

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assets/install/install_record.h"
#include "assets/pack_paths.h"
#include "core/folder_listing.h"
#include "core/unique_fd.h"

namespace varnu::assets {

namespace {

/// An open staging folder of the name `name`.
StagingState stagingState(int staging, const std::string& name) {
    if (stagingNameKind(name) == StagingName::TargetsOwn) {
        struct stat record {};
        if (::fstatat(staging, kInstallRecordName, &record, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno == ENOENT ? StagingState::Settled : StagingState::Unreadable;
        }
        // A record that cannot be read is taken for one cut off: the next install settles it.
        InstallJournal journal;
        if (readInstallRecord(staging, journal) != RecordRead::Whole) return StagingState::CutOff;
        const bool ended = journal.phase == InstallPhase::Finished || journal.phase == InstallPhase::Undone;
        return ended ? StagingState::Ended : StagingState::CutOff;
    }
    FolderListing listing(::dup(staging));
    if (!listing.isOpen()) return StagingState::Unreadable;
    bool failed = false;
    if (listing.next(failed) != nullptr) return StagingState::Reached;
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
    bool failed = false;
    while (const dirent* entry = listing.next(failed)) {
        if (!isInstallStagingName(entry->d_name)) continue;
        const StagingState state = stagingStateIn(folder, entry->d_name);
        if (state == StagingState::Settled) continue;
        name = entry->d_name;
        return state;
    }
    if (!failed) return StagingState::Settled;
    // What it could not list may hold a staging folder.
    name.clear();
    return StagingState::Unreadable;
}

std::string cutOffMessage(const std::string& folder) {
    return "An earlier install into " + folder + " was cut off and is not settled yet, so nothing was saved: " +
           "install a pack into " + folder + " again to settle it, then save.";
}

std::string endedMessage(const std::string& folder, const std::string& staging) {
    return "An earlier install into " + folder + " ended, but could not clear away what it kept in " + staging +
           ", so nothing was saved: install a pack into " + folder + " again to clear it away, then save.";
}

std::string reachedMessage(const std::string& folder, const std::string& area) {
    return "An install into another folder that reaches " + folder +
           " through a link is running, or was cut off and is not settled yet, so nothing was saved (its files wait "
           "in " + area + "): let it end, or install a pack into that other folder again to settle it, then save.";
}

}  // namespace varnu::assets

// Looks for what an install that is running, or did not finish, keeps in a folder, for a save.

#include "assets/install_traces.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assets/install/area_target.h"
#include "assets/install/drive_traits.h"
#include "assets/install/file_identity.h"
#include "assets/install/folder_opener.h"
#include "assets/install/install_settle.h"
#include "assets/install/own_staging.h"
#include "assets/install/staging_area.h"
#include "assets/pack_paths.h"
#include "core/ascii_case.h"
#include "core/folder_listing.h"
#include "core/unique_fd.h"
#include "tools/plain_text.h"

namespace varnu::assets {

namespace {

// Any path will do where a record read for a save is resolved: its places are only checked.
constexpr const char* kAnyTarget = ".";

/// Whether `name`, of the kind `kind`, is written the way an install writes it: an area's random
/// part is lower-case hex, and a record names it so.
bool writtenAsAnInstalls(const std::string& name, StagingName kind) {
    if (kind == StagingName::TargetsOwn) return name == kInstallStagingFolder;
    return name.compare(0, std::strlen(kInstallAreaFolderPrefix), kInstallAreaFolderPrefix) == 0 &&
           toLower(name) == name;
}

/// Whether what fails to open for `reason` is no folder of its own: nothing there, a file, a link.
bool noFolder(int reason) { return reason == ENOENT || reason == ENOTDIR || reason == ELOOP; }

StagingTrace& withState(StagingTrace& trace, StagingState state) {
    trace.state = state;
    return trace;
}


/// Opens the folder `name` in `holder` for listing; Settled or Unreadable, or Stranger when it is
/// another user's that may not be read, in `trace` when it cannot be.
UniqueFd openStaging(int holder, const std::string& name, StagingTrace& trace) {
    UniqueFd folder(openFolderIn(holder, name));
    if (folder.valid()) return folder;
    const int reason = errno;
    struct stat status {};
    if (noFolder(reason)) {
        withState(trace, StagingState::Settled);
    } else if (::fstatat(holder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
               strangerForReason(reason, status.st_uid)) {
        trace.stranger = Stranger{name, status.st_uid, true, Unfollowed::Unreadable, 1, name};
        withState(trace, StagingState::Stranger);
    } else {
        withState(trace, StagingState::Unreadable);
    }
    return folder;
}

/// Whether the open folder `folder` holds anything; nothing when it cannot be told.
std::optional<bool> holdsAnything(int folder) {
    FolderListing listing(::dup(folder));
    if (!listing.isOpen()) return std::nullopt;
    bool failed = false;
    if (listing.next(failed) != nullptr) return true;
    if (failed) return std::nullopt;
    return false;
}

/// A folder named as a staging folder in another case, on a drive that tells case apart: no
/// install's, and refused only when it holds something a pack could not carry.
StagingTrace& inAnotherCase(int holder, StagingTrace& trace) {
    const UniqueFd folder = openStaging(holder, trace.name, trace);
    // Another user's, which may not be read: whether it holds anything cannot be told.
    if (!folder.valid()) {
        return trace.state == StagingState::Stranger ? withState(trace, StagingState::Unreadable) : trace;
    }
    const std::optional<bool> holds = holdsAnything(folder.get());
    if (!holds) return withState(trace, StagingState::Unreadable);
    return withState(trace, *holds ? StagingState::NotAnInstalls : StagingState::Settled);
}

/// What a record read whole says of its install: it ended, finished or undone, or was cut off.
StagingState stateOfRecord(const InstallJournal& journal) {
    const bool ended = journal.phase == InstallPhase::Finished || journal.phase == InstallPhase::Undone;
    return ended ? StagingState::Ended : StagingState::CutOff;
}

/// A target's own staging folder, read as the install reads it.
StagingTrace& targetsOwn(int holder, StagingTrace& trace) {
    const OwnStaging own = readOwnStaging(holder, trace.name, kAnyTarget);
    trace.listStands = own.listStands;
    switch (own.holds) {
        case OwnStagingHolds::Nothing:
        case OwnStagingHolds::NotAFolder:
        case OwnStagingHolds::NoRecord: return withState(trace, StagingState::Settled);
        case OwnStagingHolds::Stranger:
            trace.stranger = own.stranger;
            return withState(trace, StagingState::Stranger);
        case OwnStagingHolds::Unopened: return withState(trace, StagingState::Unreadable);
        case OwnStagingHolds::Damaged:
            trace.otherDisks = own.otherDisks;
            return withState(trace, StagingState::Damaged);
        case OwnStagingHolds::Record: break;
    }
    return withState(trace, stateOfRecord(own.journal));
}

/// Whether the record of `journal` names the area `name` on another disk.
bool namesArea(const InstallJournal& journal, const std::string& name) {
    for (size_t area = 1; area < journal.areas.size(); ++area) {
        if (toLower(journal.areas[area].name) == toLower(name)) return true;
    }
    return false;
}

/// Whether the folder open at `fd` is the one `known` names, proved.
bool provedTheFolder(int fd, const FileIdentity& known) {
    FileIdentity standing;
    return known.exists() && readIdentity(fd, "", standing) &&
           compareIdentity(known, standing, false) == Sameness::Same;
}

/// What the target the area open at `area` names says of it, in `trace`.
void readAreasTarget(int area, StagingTrace& trace) {
    const AreaTarget named = areaTargetOf(area);
    trace.target = named.path;
    if (trace.target.empty() || trace.target.front() != '/') {
        trace.target.clear();
        return;
    }
    const UniqueFd target(::open(trace.target.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!target.valid()) {
        // A target that is gone holds no record; one that cannot be looked at may.
        if (errno != ENOENT && errno != ENOTDIR) trace.target.clear();
        return;
    }
    const OwnStaging own = readOwnStaging(target.get(), kInstallStagingFolder, trace.target);
    trace.listStands = own.listStands;
    switch (own.holds) {
        case OwnStagingHolds::Nothing:
        case OwnStagingHolds::NotAFolder:
        case OwnStagingHolds::NoRecord: break;
        case OwnStagingHolds::Unopened: trace.target.clear(); return;
        case OwnStagingHolds::Stranger:
            trace.stranger = own.stranger;
            trace.targetState = StagingState::Stranger;
            return;
        case OwnStagingHolds::Damaged:
            trace.otherDisks = true;
            trace.targetState = StagingState::Damaged;
            return;
        case OwnStagingHolds::Record:
            if (!namesArea(own.journal, trace.name)) break;
            trace.targetState = stateOfRecord(own.journal);
            return;
    }
    // No record there names the area: only where that is the folder the install ran in is its
    // record gone; elsewhere the install's folder may have been moved, or its disk be away. A path
    // alone proves nothing more than the folder standing there, which is all there is to go by.
    if (!named.folder.exists()) {
        trace.targetFolder = AreaTargetFolder::ByPath;
    } else if (provedTheFolder(target.get(), named.folder)) {
        trace.targetFolder = AreaTargetFolder::Proved;
    }
}

/// A staging area on another disk than its install's target: the install's files while it holds
/// any. Opened as the install opens it (openArea).
StagingTrace& areaTrace(int holder, StagingTrace& trace) {
    UniqueFd folder;
    switch (openArea(holder, trace.name, folder, trace.stranger)) {
        case AreaOpened::Open: break;
        case AreaOpened::Missing:
        case AreaOpened::NotAFolder: return withState(trace, StagingState::Settled);
        case AreaOpened::Unreachable: return withState(trace, StagingState::Unreadable);
        case AreaOpened::Stranger: return withState(trace, StagingState::Stranger);
    }
    const std::optional<bool> holds = holdsAnything(folder.get());
    if (!holds) return withState(trace, StagingState::Unreadable);
    if (!*holds) return withState(trace, StagingState::Settled);
    readAreasTarget(folder.get(), trace);
    return withState(trace, StagingState::Reached);
}

/// What the staging folder `name` in the open folder `holder` holds.
StagingTrace traceOf(int holder, const std::string& name) {
    StagingTrace trace;
    trace.name = name;
    const StagingName kind = stagingNameKind(name);
    trace.area = kind == StagingName::Area;
    // Installs write these names in lower case and look them up so: on a drive that tells case
    // apart they pass a name in another case by.
    if (!writtenAsAnInstalls(name, kind) && !driveTraitsOf(holder).caseBlind) return inAnotherCase(holder, trace);
    return trace.area ? areaTrace(holder, trace) : targetsOwn(holder, trace);
}

/// For a save of a folder an area's install reaches, by what its target says of it.
std::string reachedAreaMessage(const StagingTrace& trace, const std::string& folder, const std::string& staging) {
    const std::string& target = trace.target;
    if (target.empty()) return reachedMessage(folder, staging);
    const std::string targetsStaging = pathIn(target, kInstallStagingFolder);
    switch (trace.targetState) {
        case StagingState::CutOff: return reachedFromMessage(folder, staging, target);
        case StagingState::Ended: return endedAreaMessage(folder, staging, target);
        case StagingState::Damaged:
            return unreadableRecordMessage(target, targetsStaging, true, trace.listStands, "saved");
        case StagingState::Stranger:
            return strangerMessage(strangerIn(trace.stranger, target), target, targetsStaging, trace.listStands, "saved");
        case StagingState::Settled:
            if (trace.targetFolder == AreaTargetFolder::Elsewhere) return movedTargetMessage(folder, staging, target);
            return orphanedAreaMessage(staging, target, trace.targetFolder == AreaTargetFolder::Proved);
        default: return reachedMessage(folder, staging);
    }
}

/// refusedSaveMessage, as it is made.
std::string refusal(const StagingTrace& trace, const std::string& folder, const std::string& staging) {
    switch (trace.state) {
        case StagingState::Settled: return {};
        case StagingState::CutOff: return cutOffMessage(folder);
        case StagingState::Ended: return endedMessage(folder, staging);
        case StagingState::Damaged:
            return unreadableRecordMessage(folder, staging, trace.otherDisks, trace.listStands, "saved");
        case StagingState::Reached: return reachedAreaMessage(trace, folder, staging);
        case StagingState::Stranger:
            if (trace.area) return areaNotFollowedMessage(folder, staging, strangerIn(trace.stranger, folder));
            return strangerMessage(strangerIn(trace.stranger, folder), folder, staging, trace.listStands, "saved");
        case StagingState::NotAnInstalls: return notAnInstallsMessage(staging);
        case StagingState::Unreadable: break;
    }
    return "could not read " + staging;
}

}  // namespace

StagingTrace stagingTraceIn(int holder, const std::string& name) { return traceOf(holder, name); }

StagingTrace installTraceIn(int folder) {
    FolderListing listing(heldCopy(folder));
    if (!listing.isOpen()) return traceOf(folder, kInstallStagingFolder);
    bool failed = false;
    while (const dirent* entry = listing.next(failed)) {
        if (!isInstallStagingName(entry->d_name)) continue;
        StagingTrace trace = traceOf(folder, entry->d_name);
        if (trace.state != StagingState::Settled) return trace;
    }
    StagingTrace trace;
    // What it could not list may hold a staging folder.
    if (failed) trace.state = StagingState::Unreadable;
    return trace;
}

std::string refusedSaveMessage(const StagingTrace& trace, const std::string& folder, const std::string& staging) {
    // Its messages name places the disk gives, a record and an area's target file among them:
    // shown, never obeyed.
    return tools::printableName(refusal(trace, folder, staging));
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
           "in " + area + "): let it end, or install a pack into that other folder, where it now is, again to settle "
           "it, then save. That folder has a link that leads to " + folder + " or into a folder inside it, and holds " +
           kInstallStagingFolder + " with that install's record.";
}

std::string movedTargetMessage(const std::string& folder, const std::string& area, const std::string& target) {
    return "An install into " + target + ", which reaches " + folder +
           " through a link, did not finish, so nothing was saved (its files wait in " + area + "), and " + target +
           " holds no record of it now: that folder may have been moved or renamed, or its disk be away. An install "
           "into that folder, where it now is, settles it: install a pack into it again (its disk there), then save.";
}

std::string reachedFromMessage(const std::string& folder, const std::string& area, const std::string& target) {
    return "An install into " + target + ", which reaches " + folder +
           " through a link, is running, or was cut off and is not settled yet, so nothing was saved (its files "
           "wait in " + area + "): let it end, or install a pack into " + target + " again to settle it, then save.";
}

std::string endedAreaMessage(const std::string& folder, const std::string& area, const std::string& target) {
    return "An earlier install into " + target + ", which reaches " + folder +
           " through a link, ended, but could not clear away what it kept in " + area +
           ", so nothing was saved: install a pack into " + target + " again to clear it away, then save.";
}

std::string orphanedAreaMessage(const std::string& area, const std::string& target, bool proved) {
    return area + " holds files that an install into " + target + " kept there, but " + target +
           (proved ? ", the very folder that install ran in," : "") +
           " holds its record no more, so no install will clear them away, and "
           "nothing was saved. Where each belongs is told nowhere now, and " + target +
           " may hold the new files or the old: keep elsewhere what you need of them (its <n>.old files are files "
           "that install moved aside, its <n>.new files the pack's), then remove " + area + ", and save.";
}

std::string areaNotFollowedMessage(const std::string& folder, const std::string& area, const Stranger& stranger) {
    const bool strangers = stranger.why == Unfollowed::Owner || stranger.why == Unfollowed::Unreadable;
    if (stranger.staging && strangers) return strangersAreaMessage(folder, area, stranger.owner);
    const std::string what = stranger.place + notFollowedText(stranger) + ", so nothing was saved";
    if (stranger.why == Unfollowed::OthersMayWrite) {
        return what + ". It keeps the files of an install that reaches " + folder +
               " through a link: should nobody else have changed it (an earlier build left an install's folders open "
               "to their group so), " + takePermissionAway(stranger) + " and save again, to learn which install.";
    }
    return what + ": it keeps the files of an install into another folder, which reaches " + folder +
           " through a link. Install a pack into that folder again, where it now is: that settles it, or says what to "
           "do, then save.";
}

std::string strangersAreaMessage(const std::string& folder, const std::string& area, uid_t owner) {
    const std::string user = userCalled(owner);
    return area + " belongs to " + user + " and keeps the files of an install of theirs that reaches " + folder +
           " through a link, so nothing was saved: only " + user + " can settle that install, and only " + user +
           " or root can remove it.";
}

std::string notAnInstallsMessage(const std::string& staging) {
    return staging + " is named like a folder where an install keeps its files, but in another case, which on this "
                     "disk makes it none; no pack can carry a folder of that name, so nothing was saved: rename it, "
                     "then save.";
}

}  // namespace varnu::assets

// Settles an earlier install that did not finish by its record's phase, and words how it went.

#include "assets/install/install_settle.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assets/install/folder_opener.h"
#include "assets/install/install_cleanup.h"
#include "assets/install/install_moves.h"
#include "assets/install/install_record.h"
#include "assets/install/name_questions.h"
#include "assets/install/own_staging.h"
#include "assets/install/staging_area.h"
#include "assets/pack_paths.h"
#include "tools/plain_text.h"

namespace varnu::assets {

namespace {

// The most files a message names one by one; past it, it counts them.
constexpr size_t kMostAddedNamed = 8;
// What a settle that stops before it begins has done.
constexpr const char* kNothingChanged = "changed or installed";

/// The opening of a message about an earlier install whose record could not be read, which
/// claims neither that it was cut off nor that it failed.
std::string didNotFinish(const std::string& target) { return "An earlier install into " + target + " did not finish"; }

/// The opening of a notice of how an earlier install was settled: "... had failed" or "... had
/// been cut off"; for one whose record says Finished, which its clean-up alone had not ended (cut
/// off, or failed: its record cannot tell), that.
std::string earlierInstallHad(const InstallJournal& journal) {
    if (journal.phase == InstallPhase::Finished) {
        return "An earlier install into " + journal.target + " had put every file in place, but not yet cleared away "
                                                            "what it kept";
    }
    return "An earlier install into " + journal.target + (journal.failed ? " had failed" : " had been cut off");
}

/// Where the files wait, in `folders` (one or more, as a message names them), the first of which
/// holds the list, named only where it stands (`listStands`).
std::string keptIn(const std::string& folders, bool several, const std::string& first, bool listStands) {
    const std::string kept = " " + folders + (several ? " keep" : " keeps") +
                             ", in numbered folders, the files that install moved aside (as <n>.old) and those it "
                             "brought (as <n>.new)";
    return listStands ? kept + ", and " + pathIn(first, kInstallListName) + " says where each one belongs" : kept;
}

/// Whether the list stands in the target's own staging folder of `site`, while that is open.
bool listStands(const InstallSite& site) {
    return !site.areas.empty() && site.areas[0].folder.valid() && installListStands(site.areas[0].folder.get());
}

bool unreadable(const std::string& target, const std::string& staging, bool otherDisks, bool listStands,
                std::string& error) {
    error = unreadableRecordMessage(target, staging, otherDisks, listStands, "installed");
    return false;
}

/// The files an install added where none stood, on the disks of the areas marked in `reached`, by
/// what stands at each one's path now.
struct AddedFiles {
    // Only as many paths as a message names are kept: a record may hold a great many.
    struct Kind {
        std::vector<std::string> named;  // the first kMostAddedNamed
        size_t count = 0;

        void add(const std::string& path) {
            if (++count <= kMostAddedNamed) named.push_back(path);
        }
        /// The paths when they are few, else `many` after their count.
        std::string text(const std::string& many) const {
            return count <= kMostAddedNamed ? joinedText(named) : std::to_string(count) + many;
        }
    };
    Kind proved;   // the very file it staged stands there: its own
    Kind unknown;  // something stands there that it cannot prove its own
};

/// Whether the file `name` in the folder open at `folder` belongs to this process's user, as a
/// file it staged does; where the drive keeps no modes, every file shows one owner, which tells
/// nothing.
bool madeByThisUser(int folder, const std::string& name) {
    struct stat status {};
    return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           (status.st_uid == ::geteuid() || !keepsModes(folder));
}

/// The files the install of `journal` added, each told by what stands at its path: the file its
/// record names as staged, made by this user (a record names any file it likes), or not.
AddedFiles addedFiles(InstallJournal& journal, InstallSite& site, const std::vector<bool>& reached) {
    AddedFiles added;
    FolderOpener opener = site.opener(journal, LinkReach::AsPlanned);
    for (const InstallMove& move : journal.moves) {
        if (move.aside.exists() || move.area >= reached.size() || !reached[move.area]) continue;
        const auto [parent, name] = splitRelative(move.relative);
        const int fd = opener.open(parent);
        if (fd < 0 && errno == ENOENT) continue;
        FileIdentity standing;
        const bool looked = fd >= 0 && site.identities(fd, name, standing);
        if (looked && !standing.exists()) continue;
        const bool own = looked && InstallSite::compare(journal, move.staged, standing) == Sameness::Same &&
                         madeByThisUser(fd, name);
        (own ? added.proved : added.unknown).add(move.path);
    }
    return added;
}

/// What to remove of the files an install added, for a message: only those proved its own, named
/// when they are few and the list, standing (`listStands`), marks every one of them; and what to
/// look at before removing it, which it cannot prove its own.
std::string removeAdded(const InstallJournal& journal, const AddedFiles& added, bool listStands) {
    std::string text;
    const size_t proved = added.proved.count;
    if (proved > 0 && listStands && added.unknown.count == 0) {
        const std::string which = added.proved.text(" of them");
        // The list of an install of the build before marks none: there an added file is one whose
        // <n>.new has no <n>.old.
        text = journal.listMarksAdded
                   ? ", remove each file the list marks as added (" + which + ")"
                   : ", remove each file the pack added (" + which + "; in the list, each <n>.new without an <n>.old)";
    } else if (proved > 0) {
        // No list singles them out from the others: each one is named, as many as a message holds.
        text = ", remove each file the pack added that still stands as it put it there (" +
               added.proved.text(" of them, among them " + joinedText(added.proved.named)) + ")";
    }
    const size_t unknown = added.unknown.count;
    if (unknown > 0) {
        const std::string which = added.unknown.text(" more files the pack added");
        text += ", look at " + which + " (the pack added " + (unknown == 1 ? "a file" : "files") +
                " there too, but what stands there now may have been put there since: keep what is not the pack's)";
    }
    return text;
}

/// How to end by hand what an install left in the staging folders marked in `reached`: undo it;
/// or where its record says Finished, when some of the files it replaced may be removed already,
/// only clear away what it kept (putting back those that are left would mix the two).
std::string byHand(InstallJournal& journal, InstallSite& site, const std::vector<bool>& reached) {
    if (journal.phase == InstallPhase::Finished) {
        return "every file of its pack is in place, so keep what you need of the files it replaced (<n>.old), then "
               "remove " + stagingFoldersText(journal, reached);
    }
    return "put each <n>.old back in its place" + removeAdded(journal, addedFiles(journal, site, reached), listStands(site)) +
           ", then remove " + stagingFoldersText(journal, reached);
}

/// For a place the settle cannot reach, with what waits on the disks that are there and how to
/// end the install from those alone: the target's own staging folder takes the markers with it, so
/// the next install starts clean.
bool unreachable(InstallJournal& journal, InstallSite& site, const std::string& place, std::string& error) {
    const std::vector<bool> reached = openAreas(site);
    const bool several = std::count(reached.begin(), reached.end(), true) > 1;
    const std::string& target = journal.target;
    error = earlierInstallOpening(journal) + ", and " + place +
            " cannot be reached now (its disk may be away, or a link on the way may lead elsewhere now), so nothing "
            "was changed or installed: once it can be reached again, install into " + target + " again to settle it. "
            "Should it never be reachable again, end that install by hand:" +
            keptIn(stagingFoldersText(journal, reached), several, stagingFolderPath(journal, 0), listStands(site)) +
            "; " + byHand(journal, site, reached) + ", and the next install into " + target + " starts clean.";
    return false;
}

bool inTheWay(const std::string& target, const std::string& staging, std::string& error) {
    error = staging + " is in the way: an install keeps its files there while it works, and this is not an install's. "
                      "Move it elsewhere to install into " + target + ".";
    return false;
}

/// A staging folder without a record: the install was cut off before its record was whole, when
/// the folder can hold nothing but the record's temporary file, or while its plan asked the drive
/// about names, when it holds their scratch folder.
bool clearUnrecorded(InstallSite& site, int own, const std::string& target, const std::string& staging,
                     std::string& error) {
    struct stat status {};
    if (::fstatat(own, kInstallRecordTemporaryName, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        site.steps.unlink(own, kInstallRecordTemporaryName);
    }
    clearNameScratch(own, site.steps);
    if (site.steps.removeFolder(site.targetFd, kInstallStagingFolder) || errno == ENOENT) return true;
    if (errno == ENOTEMPTY || errno == EEXIST) return inTheWay(target, staging, error);
    return unreadable(target, staging, false, installListStands(own), error);
}

/// Settles the moves of an earlier install whose record says Moving: undoes them, or says why not,
/// having changed nothing.
bool settleMoving(InstallJournal& journal, InstallSite& site, std::string& error) {
    std::string failure;
    const std::string whileMoving = earlierInstallOpening(journal) + " while it moved its files into place, and ";
    switch (settleMoves(journal, site, failure)) {
        case MovesEnded::Unreachable: return unreachable(journal, site, failure, error);
        case MovesEnded::Contradicted: return contradicted(journal, listStands(site), error);
        case MovesEnded::Unproved:
            error = whileMoving + "what stands at " + failure +
                    " cannot be told apart from the files it left, so nothing was installed." +
                    wayOutMessage(journal, site);
            return false;
        case MovesEnded::Stuck:
            error = whileMoving + "could not be undone: " + failure + "." + wayOutMessage(journal, site);
            return false;
        default: return true;
    }
}

/// Settles an earlier install whose record says Finished: finishes its clean-up once every move
/// is seen done, or says why not, having changed nothing.
bool settleFinishedInstall(InstallJournal& journal, InstallSite& site, std::string& error) {
    std::string place;
    switch (settleFinished(journal, site, place)) {
        case MovesEnded::Unreachable: return unreachable(journal, site, place, error);
        case MovesEnded::Contradicted: return contradicted(journal, listStands(site), error);
        case MovesEnded::Unproved: {
            const std::string staging = stagingFolderPath(journal, 0);
            error = earlierInstallOpening(journal) + ", and what stands at " + place +
                    " cannot be told apart from the files it left, so nothing was changed or installed." +
                    keptThereMessage(staging, listStands(site));
            return false;
        }
        default: return true;
    }
}

/// What a settle that did its work but could not clear everything away says: how it settled the
/// install, and what is left; the list, where it still stands, says what each file is.
std::string notAllCleared(const InstallJournal& journal, const InstallSite& site) {
    const std::string left = stagingFoldersText(journal);
    const std::string settled =
        journal.phase == InstallPhase::Staged     ? earlierInstallOpening(journal) + " before it changed anything"
        : journal.phase == InstallPhase::Finished ? earlierInstallHad(journal) + "; it has now been finished"
                                                  : earlierInstallHad(journal) + "; it has now been undone";
    const std::string list =
        listStands(site) ? pathIn(stagingFolderPath(journal, 0), kInstallListName) + " says what each one is; " : "";
    return settled + ", but " + left + " still holds files it could not clear away, so nothing was installed: " + list +
           "remove " + left + " to install there again.";
}

}  // namespace

std::string earlierInstallOpening(const InstallJournal& journal) {
    if (journal.phase == InstallPhase::Finished) {
        return "An earlier install into " + journal.target + " recorded every file in place, but did not clear away "
                                                            "what it kept";
    }
    return "An earlier install into " + journal.target + (journal.failed ? " failed" : " was cut off");
}

bool contradicted(const InstallJournal& journal, bool listStands, std::string& error) {
    const std::string staging = stagingFolderPath(journal, 0);
    error = earlierInstallOpening(journal) + ", and what it left in " + staging +
            " does not agree with what is on the disk now, so nothing was changed or installed." +
            keptThereMessage(staging, listStands);
    return false;
}

std::string wayOutMessage(InstallJournal& journal, InstallSite& site) {
    const std::vector<bool> every(journal.areas.size(), true);
    return " The install had not finished." +
           keptIn(stagingFoldersText(journal), journal.areas.size() > 1, stagingFolderPath(journal, 0),
                  listStands(site)) +
           ": to undo it by hand, " + byHand(journal, site, every) + " to install there again.";
}

std::string keptThereMessage(const std::string& stagingFolder, bool listStands) {
    return keptIn(stagingFolder, false, stagingFolder, listStands) + ": put back what you need, then remove " +
           stagingFolder + " to install there again.";
}

std::string unreadableRecordMessage(const std::string& target, const std::string& staging, bool otherDisks,
                                    bool listStands, const std::string& done) {
    std::string message = didNotFinish(target) + ", and what it left in " + staging +
                          " cannot be read, so nothing was " + done + "." + keptThereMessage(staging, listStands);
    if (otherDisks) {
        message += std::string(" It kept files on other disks too, each in a folder named ") +
                   kInstallAreaFolderPrefix + "<...> where a link of " + target +
                   " leads, or in a folder above it on that disk: put back what you need from those as well, then "
                   "remove them.";
    }
    return message;
}

std::string notFollowedText(const Stranger& stranger) {
    const std::string belongs = " belongs to " + userCalled(stranger.owner);
    switch (stranger.why) {
        case Unfollowed::Owner:
            return belongs + ", and an install follows only what belongs to the user running it or to root";
        case Unfollowed::OthersMayWrite:
            return belongs + ", and others may write it too (its group, or every user, has write permission), while an "
                             "install follows only what nobody else could have changed";
        case Unfollowed::OtherNames:
            return belongs + " and has " + std::to_string(stranger.names) +
                   " names (hard links), while an install follows only a file with one, which nobody could have "
                   "changed through another name, nor linked there from elsewhere";
        case Unfollowed::Unreadable: break;
    }
    return belongs + ", and you may not read it";
}

std::string takePermissionAway(const Stranger& stranger) {
    const std::string how = " (chmod -R go-w " + stranger.folder + ")";
    if (stranger.owner == ::geteuid()) return "take that permission away" + how;
    return "have " + userCalled(stranger.owner) + " take that permission away" + how;
}

std::string strangerMessage(const Stranger& stranger, const std::string& target, const std::string& staging,
                            bool listStands, const std::string& done) {
    const std::string what = stranger.place + notFollowedText(stranger) + ", so nothing was " + done;
    const std::string opening = stranger.staging ? what : didNotFinish(target) + ", but " + what;
    if (stranger.why == Unfollowed::OthersMayWrite) {
        return opening + ". Should nobody else have changed it (an earlier build left an install's folders open to "
                         "their group so), " + takePermissionAway(stranger) + " and install into " + target +
               " again to settle it. Should someone have, end that install by hand:" +
               keptThereMessage(staging, listStands);
    }
    // Whoever made the staging folder or the record made the install it tells of: nothing of it is
    // this user's to put back or remove.
    const bool theirs = stranger.why == Unfollowed::Owner || stranger.why == Unfollowed::Unreadable;
    if (theirs && (stranger.staging || stranger.record)) {
        const std::string user = userCalled(stranger.owner);
        std::string message = opening + ": only " + user + " can settle it";
        if (stranger.staging) message += ", and only " + user + " or root can remove it";
        message += ".";
        if (::geteuid() == 0) message += " Run the install into " + target + " as " + user + " to settle it.";
        return message;
    }
    return opening + "." + keptThereMessage(staging, listStands);
}

namespace {

/// settleEarlierInstall, its messages as they are made.
bool settle(InstallSite& site, TargetLock& lock, const std::string& target, std::string& notice, std::string& error) {
    const std::string staging = pathIn(target, kInstallStagingFolder);
    OwnStaging own = readOwnStaging(site.targetFd, kInstallStagingFolder, target);
    switch (own.holds) {
        case OwnStagingHolds::Nothing: return true;
        case OwnStagingHolds::NotAFolder: return inTheWay(target, staging, error);
        case OwnStagingHolds::Stranger:
            error = strangerMessage(strangerIn(own.stranger, target), target, staging, own.listStands, kNothingChanged);
            return false;
        case OwnStagingHolds::Unopened: return unreadable(target, staging, false, false, error);
        case OwnStagingHolds::NoRecord: return clearUnrecorded(site, own.folder.get(), target, staging, error);
        case OwnStagingHolds::Damaged: return unreadable(target, staging, own.otherDisks, own.listStands, error);
        case OwnStagingHolds::Record: break;
    }
    InstallJournal& journal = own.journal;
    journal.thisRun = false;
    if (!lockLinkedFolders(lock, journal, site, error)) return false;
    std::string place;
    Stranger stranger;
    switch (openStagingAreas(journal, site, std::move(own.folder), place, stranger)) {
        case AreasFound::All: break;
        case AreasFound::Unreachable: return unreachable(journal, site, place, error);
        case AreasFound::Contradicted: return contradicted(journal, listStands(site), error);
        case AreasFound::Stranger:
            error = strangerMessage(stranger, target, staging, listStands(site), kNothingChanged);
            return false;
    }

    // A file moved aside where the phase says none waits: the clean-up the phase calls for would
    // clear away what was staged around it, and leave the target mixed.
    switch (lookThroughBuckets(journal, site, place)) {
        case BucketsFound::Agree: break;
        case BucketsFound::Contradicted: return contradicted(journal, listStands(site), error);
        case BucketsFound::Unread: return unreachable(journal, site, place, error);
    }
    switch (journal.phase) {
        case InstallPhase::Moving:
            if (!settleMoving(journal, site, error)) return false;
            break;
        case InstallPhase::Finished:
            if (!settleFinishedInstall(journal, site, error)) return false;
            break;
        default: cleanUpInstall(journal, site);
    }
    // What is left there is no longer all the install's, and a new install cannot begin beside it.
    struct stat status {};
    if (::fstatat(site.targetFd, kInstallStagingFolder, &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
        error = notAllCleared(journal, site);
        return false;
    }
    site.areas.clear();
    // Only a cut during the moves, or after, can have changed the target.
    if (journal.phase != InstallPhase::Staged) {
        notice = earlierInstallHad(journal) + "; it has now been " +
                 (journal.phase == InstallPhase::Finished ? "finished." : "undone.");
    }
    return true;
}

}  // namespace

bool settleEarlierInstall(InstallSite& site, TargetLock& lock, const std::string& target, std::string& notice,
                          std::string& error) {
    const bool settled = settle(site, lock, target, notice, error);
    // Its messages name places a record gives, and what the disk holds: shown, never obeyed.
    error = tools::printableName(error);
    notice = tools::printableName(notice);
    return settled;
}

}  // namespace varnu::assets

#include "assets/install/install_moves.h"

#include <cerrno>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>

#include "assets/install/folder_opener.h"
#include "assets/install/install_cleanup.h"
#include "assets/install/install_failure.h"
#include "assets/install/first_failure.h"
#include "assets/install/install_record.h"
#include "assets/install/install_staging.h"
#include "core/work_in_parts.h"

namespace varnu::assets {

namespace {

const char* const kChanged = "it changed while the pack was being installed";

/// Where one move stands, as its identities prove it.
struct MoveSurvey {
    bool unproved = false;       // something there could not be told apart from the install's own
    bool stagedAtPath = false;   // the staged file has its name at the path
    bool stagedWaiting = false;  // ... and at its staging name
    bool asideAtPath = false;    // the file it replaces stands at the path
    bool asideWaiting = false;   // ... moved aside
    bool pathEmpty = false;      // nothing stands at the path
    bool folderStands = false;   // the path's folder opens
    bool folderMissing = false;  // it is missing (the install makes it, or another program removed it)

    /// Finishing it leaves the staged file at the path and the replaced one aside.
    bool canFinish() const {
        return stagedAtPath || (stagedWaiting && (folderStands || folderMissing) && (pathEmpty || asideAtPath));
    }
    /// Undoing it leaves the replaced file (if it was moved) at the path again: the path must be
    /// free once the staged file has gone.
    bool canUndo() const { return !(asideWaiting && !(folderStands && (pathEmpty || stagedAtPath))); }
    /// Undoing it changes anything: the staged file leaves the path, or the replaced one comes back.
    bool undoChanges() const { return stagedAtPath || asideWaiting; }
};

/// Looks at move `i`: its path, its staging name and, when it replaces a file, the name that file
/// is moved aside to.
MoveSurvey survey(const InstallJournal& journal, const InstallSite& site, FolderOpener& opener, size_t i) {
    const InstallMove& move = journal.moves[i];
    const auto compare = [&](const FileIdentity& known, const FileIdentity& standing) {
        return site.compare(journal, known, standing);
    };
    MoveSurvey s;
    const auto [folder, name] = splitRelative(move.relative);
    const int parent = opener.open(folder);
    FileIdentity atPath;
    if (parent >= 0) {
        s.folderStands = true;
        if (!site.identities(parent, name, atPath)) s.unproved = true;
    } else if (errno == ENOENT) {
        s.folderMissing = true;
    } else if (errno != ELOOP && errno != ENOTDIR) {
        s.unproved = true;
    }
    s.pathEmpty = (s.folderStands || s.folderMissing) && !atPath.exists();
    if (atPath.exists()) {
        const Sameness staged = compare(move.staged, atPath);
        const Sameness aside = move.aside.exists() ? compare(move.aside, atPath) : Sameness::Other;
        s.stagedAtPath = staged == Sameness::Same;
        s.asideAtPath = aside == Sameness::Same;
        s.unproved |= staged == Sameness::Unproved || aside == Sameness::Unproved;
    }
    const int bucket = site.bucketOf(journal, i);
    if (bucket < 0) return s;  // never made, or removed with what it held
    FileIdentity waiting;
    if (!site.identities(bucket, stagedName(i), waiting)) s.unproved = true;
    const Sameness staged = compare(move.staged, waiting);
    s.stagedWaiting = staged == Sameness::Same;
    s.unproved |= waiting.exists() && staged == Sameness::Unproved;
    if (move.aside.exists()) {
        FileIdentity aside;
        if (!site.identities(bucket, asideName(i), aside)) s.unproved = true;
        const Sameness moved = compare(move.aside, aside);
        s.asideWaiting = moved == Sameness::Same;
        s.unproved |= aside.exists() && moved == Sameness::Unproved;
    }
    return s;
}

std::vector<MoveSurvey> surveyAll(const InstallJournal& journal, const InstallSite& site) {
    FolderOpener opener(site.targetFd, journal.links);
    std::vector<MoveSurvey> surveys;
    surveys.reserve(journal.moves.size());
    for (size_t i = 0; i < journal.moves.size(); ++i) surveys.push_back(survey(journal, site, opener, i));
    return surveys;
}

/// Makes the journal's folders, parents first; one that another program made meanwhile will do,
/// but a link or a file put where one is to be made fails the install.
bool makeFolders(const InstallJournal& journal, InstallSite& site, std::string& error) {
    FolderOpener opener(site.targetFd, journal.links);
    for (const MadeFolder& folder : journal.folders) {
        const auto [parent, name] = splitRelative(folder.relative);
        const int fd = opener.open(parent);
        if (fd < 0) return cannotWrite(error, folder.path, errno);
        if (site.steps.makeFolder(fd, name)) continue;
        if (errno != EEXIST) return cannotWrite(error, folder.path, errno);
        struct stat status {};
        if (::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return cannotWrite(error, folder.path, errno);
        if (S_ISLNK(status.st_mode)) return cannotWrite(error, folder.path, ELOOP);
        if (!S_ISDIR(status.st_mode)) return cannotWrite(error, folder.path, EEXIST);
    }
    return true;
}

/// Moves the file at the path, proved to be the one the plan found, aside.
bool moveAside(const InstallJournal& journal, InstallSite& site, size_t i, int parent, std::string& error) {
    const InstallMove& move = journal.moves[i];
    const int bucket = site.bucketOf(journal, i);
    const std::string name = splitRelative(move.relative).second;
    if (!site.steps.moveNew(parent, name, bucket, asideName(i))) return cannotWrite(error, move.path, errno);
    // Another program could have put something else there between the look and the move: it goes
    // back, untouched.
    FileIdentity moved;
    if (site.identities(bucket, asideName(i), moved) &&
        site.compare(journal, move.aside, moved) == Sameness::Same) {
        return true;
    }
    site.steps.moveNew(bucket, asideName(i), parent, name);
    return cannotWrite(error, move.path, kChanged);
}

/// Gives the staged file its name at the path: a second name made there, then the staging name
/// removed. Unlike a rename from one folder into another, which takes a lock of the whole file
/// system, a new name needs only its folder's, so moves run side by side. On a file system that
/// keeps one name a file, a rename. Either way nothing standing at the path is replaced.
bool putInPlace(const InstallJournal& journal, InstallSite& site, size_t i, int parent, std::string& error) {
    const InstallMove& move = journal.moves[i];
    const int bucket = site.bucketOf(journal, i);
    const std::string name = splitRelative(move.relative).second;
    if (site.steps.link(bucket, stagedName(i), parent, name)) {
        // A staging name left behind is the same file: the clean-up takes it.
        site.steps.unlink(bucket, stagedName(i));
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS) return cannotWrite(error, move.path, errno);
    return site.steps.moveNew(bucket, stagedName(i), parent, name) || cannotWrite(error, move.path, errno);
}

/// Moves the staged file of move `i` in, the one it replaces aside first, when this install has
/// just staged it: nothing of it is done yet.
bool moveIn(const InstallJournal& journal, InstallSite& site, FolderOpener& opener, size_t i, std::string& error) {
    const InstallMove& move = journal.moves[i];
    const auto [folder, name] = splitRelative(move.relative);
    const int parent = opener.open(folder);
    if (parent < 0) return cannotWrite(error, move.path, errno);
    if (move.aside.exists()) {
        FileIdentity standing;
        if (!site.identities(parent, name, standing)) return cannotWrite(error, move.path, errno);
        // A path where nothing stands any more needs no move.
        if (standing.exists()) {
            if (site.compare(journal, move.aside, standing) != Sameness::Same) {
                return cannotWrite(error, move.path, kChanged);
            }
            if (!moveAside(journal, site, i, parent, error)) return false;
        }
    }
    return putInPlace(journal, site, i, parent, error);
}

/// Every move in, side by side on `threads` threads, each through a stretch of the pack of its
/// own: a pack lists the files of a folder together, and threads making names in one folder
/// would wait for each other. False at a failure, with the first one's message in `error`.
bool moveAllIn(const InstallJournal& journal, InstallSite& site, unsigned threads, std::string& error) {
    FirstFailure failure;
    workInParts(journal.moves.size(), 1, threads, [&](size_t, size_t begin, size_t end) {
        FolderOpener opener(site.targetFd, journal.links);
        for (size_t i = begin; i < end && !failure.happened(); ++i) {
            std::string message;
            if (!moveIn(journal, site, opener, i, message)) failure.record(i, message);
        }
    });
    if (!failure.happened()) return true;
    error = failure.message();
    return false;
}

/// Finishes the moves of a cut-off install that the looks proved can all be finished.
bool finishSettled(const InstallJournal& journal, InstallSite& site, const std::vector<MoveSurvey>& surveys,
                   std::string& error) {
    if (!makeFolders(journal, site, error)) return false;
    FolderOpener opener(site.targetFd, journal.links);
    for (size_t i = 0; i < journal.moves.size(); ++i) {
        const MoveSurvey& s = surveys[i];
        if (s.stagedAtPath) continue;
        const InstallMove& move = journal.moves[i];
        const int parent = opener.open(splitRelative(move.relative).first);
        if (parent < 0) return cannotWrite(error, move.path, errno);
        if (s.asideAtPath && !moveAside(journal, site, i, parent, error)) return false;
        if (!putInPlace(journal, site, i, parent, error)) return false;
    }
    return syncMoved(journal, site, std::vector<bool>(journal.moves.size(), true), error);
}

/// Puts back what move `i` changed, as its look found it.
bool undoMove(const InstallJournal& journal, InstallSite& site, FolderOpener& opener, size_t i, const MoveSurvey& s,
              std::string& problem) {
    const InstallMove& move = journal.moves[i];
    if (!s.undoChanges()) return true;
    const auto [folder, name] = splitRelative(move.relative);
    const int parent = opener.open(folder);
    if (parent < 0) return cannotWrite(problem, move.path, errno);
    const int bucket = site.bucketOf(journal, i);
    if (s.stagedAtPath) {
        // Moved in by a second name, the staging name may still stand: the name at the path goes.
        const bool back = s.stagedWaiting ? site.steps.unlink(parent, name)
                                          : site.steps.moveNew(parent, name, bucket, stagedName(i));
        if (!back) return cannotWrite(problem, move.path, errno);
    }
    return !s.asideWaiting || site.steps.moveNew(bucket, asideName(i), parent, name) || cannotWrite(problem, move.path, errno);
}

/// The first move that can neither be finished nor undone, as a reason.
std::string neitherWay(const InstallJournal& journal, const std::vector<MoveSurvey>& surveys) {
    for (size_t i = 0; i < surveys.size(); ++i) {
        if (!surveys[i].canUndo()) return cannotWriteMessage(journal.moves[i].path, kChanged);
    }
    return {};
}

/// The first place a look could not prove, or "".
std::string firstUnproved(const InstallJournal& journal, const std::vector<MoveSurvey>& surveys) {
    for (size_t i = 0; i < surveys.size(); ++i) {
        if (surveys[i].unproved) return journal.moves[i].path;
    }
    return {};
}

/// Ends a finished install: the phase recorded once everything is on the disk, then the clean-up.
/// A record that cannot be written leaves the clean-up to the next install, which finds every
/// file in place.
MovesEnded finished(InstallJournal& journal, InstallSite& site) {
    std::string ignored;
    if (recordPhase(journal, InstallPhase::Finished, site, ignored)) cleanUpInstall(journal, site);
    return MovesEnded::Finished;
}

}  // namespace

bool recordPhase(InstallJournal& journal, InstallPhase phase, InstallSite& site, std::string& error) {
    journal.phase = phase;
    return writeInstallRecord(journal, site.areas[0].folder.get(), site.steps, error);
}

bool syncMoved(const InstallJournal& journal, InstallSite& site, const std::vector<bool>& changed, std::string& error) {
    if (journal.moves.size() > kMostFilesSyncedOneByOne) {
        for (size_t area = 0; area < journal.areas.size(); ++area) {
            if (!site.steps.syncFileSystem(site.areas[area].folder.get())) {
                return cannotWrite(error, journal.areas[area].hostPath, errno);
            }
        }
        return true;
    }
    std::set<std::string> folders{""};
    for (size_t i = 0; i < journal.moves.size(); ++i) {
        if (!changed[i]) continue;
        for (std::string folder = splitRelative(journal.moves[i].relative).first; !folder.empty();
             folder = splitRelative(folder).first) {
            if (!folders.insert(folder).second) break;
        }
    }
    FolderOpener opener(site.targetFd, journal.links);
    for (const std::string& folder : folders) {
        const int fd = opener.open(folder);
        if (fd < 0 || !site.steps.syncFile(fd)) {
            return cannotWrite(error, folder.empty() ? journal.target : pathIn(journal.target, folder), errno);
        }
    }
    for (size_t area = 0; area < journal.areas.size(); ++area) {
        for (const uint32_t bucket : bucketsIn(journal, area)) {
            const int fd = site.areas[area].buckets[bucket].get();
            if (fd >= 0 && !site.steps.syncFile(fd)) {
                return cannotWrite(error, pathIn(stagingFolderPath(journal, area), bucketName(bucket)), errno);
            }
        }
    }
    return true;
}

MovesEnded completeMoves(InstallJournal& journal, InstallSite& site, unsigned threads, std::string& error) {
    const bool moved = makeFolders(journal, site, error) &&
                       moveAllIn(journal, site, installThreads(threads, journal.moves.size()), error) &&
                       syncMoved(journal, site, std::vector<bool>(journal.moves.size(), true), error);
    if (!moved) return undoMoves(journal, site, error);
    return finished(journal, site);
}

MovesEnded settleMoves(InstallJournal& journal, InstallSite& site, std::string& error) {
    const std::vector<MoveSurvey> surveys = surveyAll(journal, site);
    const std::string unproved = firstUnproved(journal, surveys);
    if (!unproved.empty()) {
        error = unproved;
        return MovesEnded::Unproved;
    }
    bool canFinish = journal.phase == InstallPhase::Moving;
    for (const MoveSurvey& s : surveys) canFinish = canFinish && s.canFinish();
    if (canFinish) {
        if (finishSettled(journal, site, surveys, error)) return finished(journal, site);
        return undoMoves(journal, site, error);
    }
    const std::string neither = neitherWay(journal, surveys);
    if (!neither.empty()) {
        error = neither;
        return MovesEnded::Stuck;
    }
    return undoMoves(journal, site, error);
}

MovesEnded undoMoves(InstallJournal& journal, InstallSite& site, std::string& error) {
    const std::vector<MoveSurvey> surveys = surveyAll(journal, site);
    const std::string unproved = firstUnproved(journal, surveys);
    const std::string neither = neitherWay(journal, surveys);
    if (!unproved.empty() || !neither.empty()) {
        if (error.empty()) error = unproved.empty() ? neither : cannotWriteMessage(unproved, kChanged);
        return MovesEnded::Stuck;
    }
    std::string ignored;
    if (journal.phase != InstallPhase::Undoing) recordPhase(journal, InstallPhase::Undoing, site, ignored);
    std::string problem;
    FolderOpener opener(site.targetFd, journal.links);
    // Only the folders of moves it puts back are synced: the others hold nothing of the install,
    // and may not even be there (never made) or be another program's now.
    std::vector<bool> putBack(journal.moves.size(), false);
    for (size_t i = journal.moves.size(); i-- > 0;) {
        std::string failure;
        putBack[i] = surveys[i].undoChanges();
        if (!undoMove(journal, site, opener, i, surveys[i], failure) && problem.empty()) problem = failure;
    }
    if (problem.empty()) syncMoved(journal, site, putBack, problem);
    if (!problem.empty()) {
        if (error.empty()) error = problem;
        return MovesEnded::Stuck;
    }
    if (recordPhase(journal, InstallPhase::Undone, site, ignored)) cleanUpInstall(journal, site);
    return MovesEnded::Undone;
}

}  // namespace varnu::assets

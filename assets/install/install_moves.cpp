// Puts staged files and folders in place and undoes moves: how far each move got is looked at
// first, then changed, each change proved.

#include "assets/install/install_moves.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include "assets/install/first_failure.h"
#include "assets/install/folder_opener.h"
#include "assets/install/install_buckets.h"
#include "assets/install/install_cleanup.h"
#include "assets/install/install_failure.h"
#include "assets/install/install_in_place.h"
#include "assets/install/install_record.h"
#include "assets/install/install_sync.h"
#include "core/work_in_parts.h"

namespace varnu::assets {

namespace {

const char* const kChanged = "it changed while the pack was being installed";
const char* const kAnotherProgramsFile = "another program put a file there meanwhile, which was left there";

/// Why a move stopped at another program's file it could not put back: where it waits.
std::string anotherProgramsFileWaits(const InstallJournal& journal, size_t i, const std::string& name) {
    return "another program put a file there meanwhile, which now waits as " + waitingPathOf(journal, i, name);
}

/// Whether a staged file keeps one name as it is moved in (a rename, or where the drive takes no
/// rename that keeps what stands at the path, a second name with the first removed at once after:
/// surveyNamedTwice reads a cut between the two): so where its file system gives no stamps to
/// prove it by, its name alone tells where it is.
bool keepsOneName(const InstallMove& move) { return move.staged.stampKind == IdentityStamp::None; }

/// Where one move stands. In its bucket, a name tells: only the install puts anything there (but
/// a file moved aside must also be the one the record names, where the disk gives stamps to tell
/// it by). At its path, only an identity does.
struct MoveSurvey {
    bool lookFailed = false;            // a look failed, or a link on the way cannot be proved
    bool unreachable = false;           // its folder could not be reached (a link on the way re-pointed)
    bool folderStands = false;          // the path's folder opens
    bool pathEmpty = true;              // nothing stands at the path
    Sameness atPath = Sameness::Other;  // what stands at the path, told against the staged file
    bool keepsOneName = false;          // see keepsOneName()
    bool stagedWaiting = false;         // the staged file's name stands in its bucket
    bool asideWaiting = false;          // the file it replaces waits moved aside
    bool asideDisproved = false;        // "<i>.old" stands, but is another file than the one it replaced
    bool asideNamedTwice = false;       // the file it replaces is back at the path, and still in the bucket

    bool stagedAtPath() const { return atPath == Sameness::Same; }
    /// Something there cannot be told apart from the install's own. Gone from its bucket, a file
    /// that keeps one name went to its path: whatever stands there must be proved not to be it.
    bool unproved() const {
        return lookFailed || atPath == Sameness::Unproved ||
               (keepsOneName && !stagedWaiting && !pathEmpty && !stagedAtPath() && !asideNamedTwice);
    }
    /// Undoing it leaves the replaced file (if it was moved) at the path again: the path must be
    /// free once the staged file has gone.
    bool canUndo() const { return !(asideWaiting && !(folderStands && (pathEmpty || stagedAtPath()))); }
    /// Undoing it changes anything: the staged file leaves the path, or the replaced one comes back
    /// (or leaves the bucket).
    bool undoChanges() const { return stagedAtPath() || asideWaiting || asideNamedTwice; }
    /// It is done, as a Finished record says: its staged file gone from its bucket, which only its
    /// move does (no move leaves its staging name standing, see putInPlace), or still there only
    /// as a second name of the file at its path (a record of version 4, whose moves let a staging
    /// name that could not be removed stand); and a file moved aside that waits, the one it
    /// replaced. Whatever stands at its path now is the user's later work, or the move's.
    bool done() const { return !lookFailed && !asideDisproved && (!stagedWaiting || stagedAtPath()); }
};

/// Whether `name` stands in the bucket folder `bucket` (-1 when it was never made).
bool standsIn(int bucket, const std::string& name, bool& lookFailed) {
    struct stat status {};
    if (bucket >= 0 && ::fstatat(bucket, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return true;
    lookFailed |= bucket >= 0 && errno != ENOENT;
    return false;
}

/// What stands at the path of move `i`; notes in `s` whether its folder could be reached.
FileIdentity lookAtPath(const InstallJournal& journal, const InstallSite& site, FolderOpener& opener, size_t i,
                        MoveSurvey& s) {
    const auto [folder, name] = splitRelative(journal.moves[i].relative);
    const int parent = opener.open(folder);
    FileIdentity atPath;
    if (parent >= 0) {
        s.folderStands = true;
        if (!site.identities(parent, name, atPath)) s.lookFailed = true;
    } else if (errno == kLinkMoved) {
        s.unreachable = true;
    } else if (errno == kLinkUnproved || (errno != ENOENT && errno != ELOOP && errno != ENOTDIR)) {
        s.lookFailed = true;
    }
    s.pathEmpty = !atPath.exists();
    return atPath;
}

/// Whether the file move `i` replaced waits as "<i>.old" in `bucket`: proved by its identity
/// where the disk gives stamps; where it gives none, the name tells.
void lookAside(const InstallJournal& journal, const InstallSite& site, int bucket, size_t i, MoveSurvey& s) {
    const InstallMove& move = journal.moves[i];
    if (!move.aside.exists() || bucket < 0) return;
    FileIdentity waiting;
    if (!site.identities(bucket, asideName(i), waiting)) {
        s.lookFailed = true;
        return;
    }
    if (!waiting.exists()) return;
    const Sameness same = InstallSite::compare(journal, move.aside, waiting);
    s.asideWaiting = same != Sameness::Other;
    s.asideDisproved = same == Sameness::Other;
}

/// Tells what stands at the path of move `i` against its staged file.
void tellAtPath(const InstallJournal& journal, size_t i, const FileIdentity& atPath, MoveSurvey& s) {
    // A file that keeps one name and has it in its bucket still is not at its path.
    if (s.pathEmpty || (s.keepsOneName && s.stagedWaiting)) return;
    s.atPath = InstallSite::compare(journal, journal.moves[i].staged, atPath);
}

/// Whether the file `name` in `bucket` is `atPath`, both read now: one file under two names. Only
/// a drive whose inode numbers hold makes second names, so the same number there proves it.
bool namedInBucketToo(const InstallSite& site, int bucket, const std::string& name, const FileIdentity& atPath) {
    FileIdentity named;
    return site.identities(bucket, name, named) && named.exists() && named.device == atPath.device && named == atPath;
}

/// A move made as a second name and cut off before its first name went leaves one file under
/// both: the staged file, then at its path (its staging name goes as the clean-up's do), or the
/// replaced one being put back, then back. True, with `s` saying so, when move `i` stands so.
bool surveyNamedTwice(const InstallSite& site, int bucket, size_t i, const FileIdentity& atPath, MoveSurvey& s) {
    if (s.pathEmpty) return false;
    if (s.stagedWaiting && namedInBucketToo(site, bucket, stagedName(i), atPath)) {
        s.atPath = Sameness::Same;
        return true;
    }
    if (!s.asideWaiting || !namedInBucketToo(site, bucket, asideName(i), atPath)) return false;
    s.asideWaiting = false;
    s.asideNamedTwice = true;
    return true;
}

/// Looks at move `i`: its path and its names in its bucket.
MoveSurvey survey(const InstallJournal& journal, const InstallSite& site, FolderOpener& opener, size_t i) {
    MoveSurvey s;
    s.keepsOneName = keepsOneName(journal.moves[i]);
    const FileIdentity atPath = lookAtPath(journal, site, opener, i, s);
    const int bucket = site.bucketOf(journal, i);
    s.stagedWaiting = standsIn(bucket, stagedName(i), s.lookFailed);
    lookAside(journal, site, bucket, i, s);
    if (!surveyNamedTwice(site, bucket, i, atPath, s)) tellAtPath(journal, i, atPath, s);
    return s;
}

/// Looks at move `i` of a Finished record, for done(): its names in its bucket, and its path only
/// where its staged file's name still stands there.
MoveSurvey surveyFinished(const InstallJournal& journal, const InstallSite& site, FolderOpener& opener, size_t i) {
    MoveSurvey s;
    const int bucket = site.bucketOf(journal, i);
    s.stagedWaiting = standsIn(bucket, stagedName(i), s.lookFailed);
    lookAside(journal, site, bucket, i, s);
    if (!s.stagedWaiting) return s;
    const FileIdentity atPath = lookAtPath(journal, site, opener, i, s);
    if (!s.pathEmpty && namedInBucketToo(site, bucket, stagedName(i), atPath)) s.atPath = Sameness::Same;
    return s;
}

/// Looks at every move marked in `begun` (every move when it is null): one never begun changed
/// nothing, wherever its path now leads.
std::vector<MoveSurvey> surveyAll(InstallJournal& journal, const InstallSite& site, const std::vector<uint8_t>* begun) {
    FolderOpener opener = site.opener(journal, LinkReach::AsPlanned);
    std::vector<MoveSurvey> surveys(journal.moves.size());
    for (size_t i = 0; i < journal.moves.size(); ++i) {
        if (begun == nullptr || (*begun)[i] != 0) surveys[i] = survey(journal, site, opener, i);
    }
    return surveys;
}

/// Puts each folder the install makes in place from its bucket, parents first, never over
/// anything: one that another program made there meanwhile will do (the install's own then waits
/// in its bucket, and is cleared with it), but a link or a file put there fails the install.
bool placeFolders(InstallJournal& journal, InstallSite& site, std::string& error) {
    FolderOpener opener = site.opener(journal);
    for (size_t k = 0; k < journal.folders.size(); ++k) {
        const std::string path = pathBelow(journal, journal.folders[k].relative);
        const auto [parent, name] = splitRelative(journal.folders[k].relative);
        const int fd = opener.open(parent);
        if (fd < 0) return cannotWrite(error, path, errno);
        if (site.steps.moveNew(site.folderBucketOf(journal, k), stagedFolderName(k), fd, name)) continue;
        if (errno != EEXIST && errno != ENOTEMPTY) return cannotWrite(error, path, errno);
        struct stat status {};
        if (::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return cannotWrite(error, path, errno);
        if (S_ISLNK(status.st_mode)) return cannotWrite(error, path, ELOOP);
        if (!S_ISDIR(status.st_mode)) return cannotWrite(error, path, EEXIST);
    }
    return true;
}

/// Moves the file at the path, proved to be the one the plan found, aside.
bool moveAside(const InstallJournal& journal, InstallSite& site, size_t i, int parent, std::string& error) {
    const InstallMove& move = journal.moves[i];
    const int bucket = site.bucketOf(journal, i);
    const std::string name = splitRelative(move.relative).second;
    if (!site.steps.moveIntoBucket(parent, name, bucket, asideName(i))) return cannotWrite(error, move.path, errno);
    // Another program could have put something else there between the look and the move: it goes
    // back, untouched.
    FileIdentity moved;
    if (site.identities(bucket, asideName(i), moved) && InstallSite::compare(journal, move.aside, moved) == Sameness::Same) {
        return true;
    }
    if (site.steps.moveNew(bucket, asideName(i), parent, name)) return cannotWrite(error, move.path, kChanged);
    // Where it cannot go back, it must not pass for the file the install moved aside: it waits
    // under a name that nothing puts back, nor removes unproved.
    const std::string waits = site.steps.moveNew(bucket, asideName(i), bucket, takenOffName(i)) ? takenOffName(i) : asideName(i);
    return cannotWrite(error, move.path, anotherProgramsFileWaits(journal, i, waits));
}

/// Gives the staged file its name at the path: a second name made there, then the staging name
/// removed. Unlike a rename from one folder into another, which takes a lock of the whole file
/// system, a new name needs only its folder's, so moves run side by side. On a file system that
/// keeps one name a file, or gives no stamps (keepsOneName), a rename. Either way nothing standing
/// at the path is replaced, and no move is done while its staging name stands: a settle of a
/// Finished record takes a staging name standing for a move that never happened, so one that
/// cannot be removed fails the move (the undo finds the file under both names).
bool putInPlace(const InstallJournal& journal, InstallSite& site, size_t i, int parent, std::string& error) {
    const InstallMove& move = journal.moves[i];
    const int bucket = site.bucketOf(journal, i);
    const std::string name = splitRelative(move.relative).second;
    if (keepsOneName(move)) return site.steps.moveNew(bucket, stagedName(i), parent, name) || cannotWrite(error, move.path, errno);
    if (site.steps.link(bucket, stagedName(i), parent, name)) {
        return site.steps.unlink(bucket, stagedName(i)) || cannotWrite(error, move.path, errno);
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS) return cannotWrite(error, move.path, errno);
    return site.steps.moveNew(bucket, stagedName(i), parent, name) || cannotWrite(error, move.path, errno);
}

/// Moves the staged file of move `i` in, the one it replaces aside first, when this install has
/// just staged it: nothing of it is done yet. `begun` is set before anything changes.
bool moveIn(const InstallJournal& journal, InstallSite& site, FolderOpener& opener, size_t i, uint8_t& begun,
            std::string& error) {
    const InstallMove& move = journal.moves[i];
    const auto [folder, name] = splitRelative(move.relative);
    const int parent = opener.open(folder);
    if (parent < 0) return cannotWrite(error, move.path, errno);
    begun = 1;
    if (move.aside.exists()) {
        FileIdentity standing;
        if (!site.identities(parent, name, standing)) return cannotWrite(error, move.path, errno);
        // A path where nothing stands any more needs no move.
        if (standing.exists()) {
            if (InstallSite::compare(journal, move.aside, standing) != Sameness::Same) return cannotWrite(error, move.path, kChanged);
            if (!moveAside(journal, site, i, parent, error)) return false;
        }
    }
    return putInPlace(journal, site, i, parent, error);
}

/// Every move in, side by side on `threads` threads, each through a stretch of the pack of its
/// own: a pack lists the files of a folder together, and threads making names in one folder
/// would wait for each other; `reporter` hears of each file in place. False at a failure, with the
/// first one's message in `error`.
bool moveAllIn(InstallJournal& journal, InstallSite& site, unsigned threads, std::vector<uint8_t>& begun,
               MovesReporter& reporter, std::string& error) {
    FirstFailure failure;
    // Every link was proved by this run's plan: the openers only read the links, side by side.
    workInParts(journal.moves.size(), 1, threads, [&](size_t, size_t begin, size_t end) {
        FolderOpener opener = site.opener(journal);
        for (size_t i = begin; i < end && !failure.happened(); ++i) {
            std::string message;
            if (moveIn(journal, site, opener, i, begun[i], message)) {
                reporter.moved();
            } else {
                failure.record(i, message);
            }
        }
    });
    if (!failure.happened()) return true;
    error = failure.message();
    return false;
}

/// Takes the staged file of move `i` off its path into its bucket, and proves it is the install's
/// there; another program's file put there meanwhile goes back at once.
bool takeOff(const InstallJournal& journal, InstallSite& site, size_t i, int parent, int bucket, std::string& problem) {
    const InstallMove& move = journal.moves[i];
    const std::string name = splitRelative(move.relative).second;
    if (!site.steps.moveIntoBucket(parent, name, bucket, takenOffName(i))) return cannotWrite(problem, move.path, errno);
    FileIdentity taken;
    // Proved by the record, or, cut off between its two names, by its staging name.
    if (site.identities(bucket, takenOffName(i), taken) &&
        (InstallSite::compare(journal, move.staged, taken) == Sameness::Same ||
         namedInBucketToo(site, bucket, stagedName(i), taken))) {
        // Proved, it goes now: unproved by a later run, it would stay.
        site.steps.unlink(bucket, takenOffName(i));
        return true;
    }
    if (site.steps.moveNew(bucket, takenOffName(i), parent, name)) return cannotWrite(problem, move.path, kAnotherProgramsFile);
    return cannotWrite(problem, move.path, anotherProgramsFileWaits(journal, i, takenOffName(i)));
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
    if (s.asideNamedTwice) {
        return (syncBackAtPath(parent, site.steps) && site.steps.unlink(bucket, asideName(i))) ||
               cannotWrite(problem, move.path, errno);
    }
    if (s.stagedAtPath() && !takeOff(journal, site, i, parent, bucket, problem)) return false;
    // Never over anything: a file another program put there stays, and the replaced one waits.
    return !s.asideWaiting || site.steps.moveNew(bucket, asideName(i), parent, name) || cannotWrite(problem, move.path, errno);
}

/// Why the moves `surveys` looked at cannot all be undone, as the outcome and the place (for Stuck,
/// the failure); Undone when they can.
MovesEnded whyNotUndoable(const InstallJournal& journal, const std::vector<MoveSurvey>& surveys, std::string& problem) {
    for (size_t i = 0; i < surveys.size(); ++i) {
        if (surveys[i].unreachable) {
            problem = journal.moves[i].path;
            return MovesEnded::Unreachable;
        }
    }
    for (size_t i = 0; i < surveys.size(); ++i) {
        if (surveys[i].unproved()) {
            problem = journal.moves[i].path;
            return MovesEnded::Unproved;
        }
    }
    for (size_t i = 0; i < surveys.size(); ++i) {
        if (surveys[i].asideDisproved) {
            problem = journal.moves[i].path;
            return MovesEnded::Contradicted;
        }
    }
    for (size_t i = 0; i < surveys.size(); ++i) {
        if (!surveys[i].canUndo()) {
            problem = cannotWriteMessage(journal.moves[i].path, kChanged);
            return MovesEnded::Stuck;
        }
    }
    return MovesEnded::Undone;
}

/// Puts back what the moves of `journal` marked in `begun` (every one when null) changed, once
/// every look proves it can: a staged file goes back only from its path, and a file moved aside
/// only where nothing stands. Undone once all is back (on the disk, the phase recorded, the
/// clean-up tried); otherwise the outcome, with `problem` saying why.
MovesEnded undoMoves(InstallJournal& journal, InstallSite& site, const std::vector<uint8_t>* begun, std::string& problem) {
    const std::vector<MoveSurvey> surveys = surveyAll(journal, site, begun);
    const MovesEnded undoable = whyNotUndoable(journal, surveys, problem);
    if (undoable != MovesEnded::Undone) return undoable;
    // Where a link now leads elsewhere, what the install did is undone where it did it.
    FolderOpener opener = site.opener(journal, LinkReach::AsPlanned);
    // Only the folders of moves it puts back are synced: the others hold nothing of the install,
    // and may not even be there (never made) or be another program's now.
    std::vector<bool> putBack(journal.moves.size(), false);
    for (size_t i = journal.moves.size(); i-- > 0;) {
        std::string failure;
        putBack[i] = surveys[i].undoChanges();
        if (!undoMove(journal, site, opener, i, surveys[i], failure) && problem.empty()) problem = failure;
    }
    if (problem.empty()) syncMoved(journal, site, putBack, LinkReach::AsPlanned, problem);
    if (!problem.empty()) return MovesEnded::Stuck;
    // Should the record not come to say so (a full disk), a later install reading Moving finds
    // everything back, and nothing of the install's own it needs: the clean-up goes on all the
    // same, as for Undone.
    std::string ignored;
    recordPhase(journal, InstallPhase::Undone, site, ignored);
    journal.phase = InstallPhase::Undone;
    cleanUpInstall(journal, site);
    return MovesEnded::Undone;
}

/// Marks the record of an install that ended in a failure it could not undo, so that the next
/// install does not take it for one cut off. At best: a disk that failed the install may fail
/// this too, and then the record says what it said. Returns `ended`.
MovesEnded markFailed(InstallJournal& journal, InstallSite& site, MovesEnded ended) {
    journal.failed = true;
    std::string ignored;
    recordPhase(journal, InstallPhase::Moving, site, ignored);
    return ended;
}

}  // namespace

bool recordPhase(InstallJournal& journal, InstallPhase phase, InstallSite& site, std::string& error, bool* renamed) {
    if (renamed != nullptr) *renamed = false;
    // A change the table does not allow is the install's own fault: never written, never done.
    if (!phaseMayFollow(journal.phase, phase)) {
        const std::string reason = std::string("an install cannot go from ") + phaseName(journal.phase) + " to " +
                                   phaseName(phase);
        return cannotWrite(error, pathIn(stagingFolderPath(journal, 0), kInstallRecordName), reason);
    }
    const InstallPhase before = journal.phase;
    journal.phase = phase;
    bool landed = false;
    const bool written = writeInstallRecord(journal, site.areas[0].folder.get(), site.steps, error, &landed);
    // Not renamed into place, the record on the disk says what it said.
    if (!landed) journal.phase = before;
    if (renamed != nullptr) *renamed = landed;
    return written;
}

MovesEnded completeMoves(InstallJournal& journal, InstallSite& site, unsigned threads, std::string& error,
                         const MovesProgress& progress) {
    std::vector<uint8_t> begun(journal.moves.size(), 0);
    MovesReporter reporter(progress, journal.moves.size());
    reporter.begin();
    const unsigned workers = installThreads(threads, journal.moves.size());
    // Whatever the plan missed, no member may be lost under another: each is proved its own file
    // at its path before the record can say Finished.
    const bool moved = placeFolders(journal, site, error) && moveAllIn(journal, site, workers, begun, reporter, error) &&
                       syncMoved(journal, site, std::vector<bool>(journal.moves.size(), true), LinkReach::Proved, error) &&
                       proveEachInPlace(journal, site, workers, error);
    bool renamed = false;
    if (moved && recordPhase(journal, InstallPhase::Finished, site, error, &renamed)) {
        cleanUpInstall(journal, site, &reporter);
        return MovesEnded::Finished;
    }
    // The record may have come to say Finished (only its folder could not be synced): it must
    // surely say Moving again before anything is undone, or a later install could take the undo
    // for done. Where that cannot be made sure of, everything stays in place, as Finished says.
    std::string ignored;
    if (renamed && !recordPhase(journal, InstallPhase::Moving, site, ignored)) {
        return markFailed(journal, site, MovesEnded::Unsettled);
    }
    // Whatever the undo leaves for the next install to end, that install failed: it was not cut off.
    journal.failed = true;
    std::string problem;
    const MovesEnded ended = undoMoves(journal, site, moved ? nullptr : &begun, problem);
    if (ended == MovesEnded::Undone) return ended;
    // Unreachable, Unproved and Contradicted name only the place.
    if (ended == MovesEnded::Unreachable) problem = cannotWriteMessage(problem, kLinkMoved);
    if (ended == MovesEnded::Unproved || ended == MovesEnded::Contradicted) {
        problem = cannotWriteMessage(problem, kChanged);
    }
    error += "; and undoing the install failed: " + problem;
    return markFailed(journal, site, MovesEnded::Stuck);
}

MovesEnded settleMoves(InstallJournal& journal, InstallSite& site, std::string& error) {
    return undoMoves(journal, site, nullptr, error);
}

MovesEnded settleFinished(InstallJournal& journal, InstallSite& site, std::string& place) {
    FolderOpener opener = site.opener(journal, LinkReach::AsPlanned);
    for (size_t i = 0; i < journal.moves.size(); ++i) {
        // Its staging area or its bucket gone, a clean-up of this record had begun, once the moves
        // were proved done; and nothing of the move is left there to remove.
        if (!site.areas[journal.moves[i].area].folder.valid() || site.bucketOf(journal, i) < 0) continue;
        const MoveSurvey s = surveyFinished(journal, site, opener, i);
        if (s.done()) continue;
        place = journal.moves[i].path;
        return s.unreachable ? MovesEnded::Unreachable : s.lookFailed ? MovesEnded::Unproved : MovesEnded::Contradicted;
    }
    cleanUpInstall(journal, site);
    return MovesEnded::Finished;
}

}  // namespace varnu::assets

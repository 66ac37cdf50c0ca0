#include "assets/install/install_moves.h"

#include <cerrno>

#include <sys/stat.h>

#include "assets/install/install_cleanup.h"
#include "assets/install/install_failure.h"
#include "assets/install/first_failure.h"
#include "assets/install/install_record.h"
#include "core/work_in_parts.h"

namespace varnu::assets {

namespace {

const char* const kChanged = "it changed while the pack was being installed";

bool fail(std::string& error, const std::string& path, int reason) {
    error = cannotWriteMessage(path, reason);
    return false;
}

bool fail(std::string& error, const std::string& path, const std::string& reason) {
    error = cannotWriteMessage(path, reason);
    return false;
}

bool isFolder(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool makeFolders(const InstallJournal& journal, InstallSteps& steps, std::string& error) {
    for (const MadeFolder& folder : journal.folders) {
        if (!steps.makeFolder(folder.path) && !(errno == EEXIST && isFolder(folder.path))) {
            return fail(error, folder.path, errno);
        }
    }
    return true;
}

/// Moves the file the plan found at the move's path aside, when it is still that file; a path
/// where nothing stands any more needs no move.
bool moveAside(const InstallJournal& journal, size_t i, InstallSteps& steps, std::string& error) {
    const InstallMove& move = journal.moves[i];
    FileIdentity standing;
    if (!identityAt(move.path, standing)) return fail(error, move.path, errno);
    if (!standing.exists()) return true;
    if (standing != move.aside) return fail(error, move.path, kChanged);
    const std::string aside = asidePathOf(journal, i);
    if (!steps.moveNew(move.path, aside)) return fail(error, move.path, errno);
    // Another program could have put something else there between the look and the move: it goes
    // back, untouched.
    FileIdentity moved;
    if (identityAt(aside, moved) && moved == move.aside) return true;
    steps.moveNew(aside, move.path);
    return fail(error, move.path, kChanged);
}

/// Gives the staged file its name at `path`: a second name made there, then the staging name
/// removed. Unlike a rename from one folder into another, which takes a lock of the whole file
/// system, a new name needs only its folder's, so moves run side by side. On a file system that
/// keeps one name a file, a rename. Either way nothing standing at `path` is replaced.
bool putInPlace(const std::string& staged, const std::string& path, InstallSteps& steps) {
    if (steps.link(staged, path)) {
        // A staging name left behind is the same file: the clean-up takes it.
        steps.unlink(staged);
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS) return false;
    return steps.moveNew(staged, path);
}

/// Moves the staged file in, the one it replaces aside first; how far the move got is looked up
/// first when `look`.
bool moveIn(const InstallJournal& journal, size_t i, bool look, InstallSteps& steps, std::string& error) {
    const InstallMove& move = journal.moves[i];
    const std::string staged = stagedPathOf(journal, i);
    if (look) {
        FileIdentity atPath, waiting;
        if (!identityAt(move.path, atPath) || !identityAt(staged, waiting)) return fail(error, move.path, errno);
        if (atPath == move.staged) return true;
        if (waiting != move.staged) return fail(error, move.path, "the file staged for it in " + staged + " is gone");
    }
    if (move.aside.exists() && !moveAside(journal, i, steps, error)) return false;
    return putInPlace(staged, move.path, steps) || fail(error, move.path, errno);
}

/// Every move in; false at a failure, with the first one's message in `error`. An install that
/// has just staged its files moves them side by side on `threads` threads, each through a stretch
/// of the pack of its own: a pack lists the files of a folder together, and threads making names
/// in one folder would wait for each other. One that settles what was cut off looks at each move
/// first, one after the other.
bool moveAllIn(const InstallJournal& journal, bool settling, unsigned threads, InstallSteps& steps, std::string& error) {
    const size_t count = journal.moves.size();
    if (settling) {
        for (size_t i = 0; i < count; ++i) {
            if (!moveIn(journal, i, true, steps, error)) return false;
        }
        return true;
    }
    FirstFailure failure;
    workInParts(count, 1, threads, [&](size_t, size_t begin, size_t end) {
        for (size_t i = begin; i < end && !failure.happened(); ++i) {
            std::string message;
            if (!moveIn(journal, i, false, steps, message)) failure.record(i, message);
        }
    });
    if (!failure.happened()) return true;
    error = failure.message();
    return false;
}

/// Puts back what move `i` changed; false, with `problem`, when something could not be.
bool undoMove(const InstallJournal& journal, size_t i, InstallSteps& steps, std::string& problem) {
    const InstallMove& move = journal.moves[i];
    FileIdentity atPath;
    if (!identityAt(move.path, atPath)) return fail(problem, move.path, errno);
    if (atPath == move.staged) {
        // Moved in by a second name, the staging name may still stand: the name at the path goes.
        const std::string staged = stagedPathOf(journal, i);
        FileIdentity waiting;
        if (!identityAt(staged, waiting)) return fail(problem, move.path, errno);
        const bool back = waiting == move.staged ? steps.unlink(move.path) : steps.moveNew(move.path, staged);
        if (!back) return fail(problem, move.path, errno);
        atPath = FileIdentity{};
    }
    if (!move.aside.exists()) return true;
    const std::string aside = asidePathOf(journal, i);
    FileIdentity waiting;
    if (!identityAt(aside, waiting)) return fail(problem, move.path, errno);
    if (waiting != move.aside) return true;  // never moved aside, or gone before the install came
    // Something else took the place of the file moved aside: both stay as they are.
    if (atPath.exists()) return fail(problem, move.path, kChanged);
    return steps.moveNew(aside, move.path) || fail(problem, move.path, errno);
}

}  // namespace

bool recordPhase(InstallJournal& journal, InstallPhase phase, InstallSteps& steps, std::string& error) {
    journal.phase = phase;
    return writeInstallRecord(journal, steps, error);
}

MovesEnded completeMoves(InstallJournal& journal, InstallSteps& steps, bool settling, unsigned threads,
                         std::string& error) {
    const bool moved = makeFolders(journal, steps, error) &&
                       moveAllIn(journal, settling, installThreads(threads, journal.moves.size()), steps, error);
    if (!moved) return undoMoves(journal, steps, error);
    std::string ignored;
    recordPhase(journal, InstallPhase::Finished, steps, ignored);
    cleanUpInstall(journal, steps);
    return MovesEnded::Finished;
}

MovesEnded undoMoves(InstallJournal& journal, InstallSteps& steps, std::string& error) {
    std::string ignored;
    if (journal.phase != InstallPhase::Undoing) recordPhase(journal, InstallPhase::Undoing, steps, ignored);
    std::string problem;
    for (size_t i = journal.moves.size(); i-- > 0;) {
        std::string failure;
        if (!undoMove(journal, i, steps, failure) && problem.empty()) problem = failure;
    }
    if (!problem.empty()) {
        if (error.empty()) error = problem;
        return MovesEnded::Stuck;
    }
    recordPhase(journal, InstallPhase::Undone, steps, ignored);
    cleanUpInstall(journal, steps);
    return MovesEnded::Undone;
}

}  // namespace varnu::assets

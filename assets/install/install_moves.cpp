#include "assets/install/install_moves.h"

#include <cerrno>

#include <sys/stat.h>

#include "assets/install/install_cleanup.h"
#include "assets/install/install_failure.h"
#include "assets/install/install_record.h"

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
    return steps.moveNew(staged, move.path) || fail(error, move.path, errno);
}

/// Puts back what move `i` changed; false, with `problem`, when something could not be.
bool undoMove(const InstallJournal& journal, size_t i, InstallSteps& steps, std::string& problem) {
    const InstallMove& move = journal.moves[i];
    FileIdentity atPath;
    if (!identityAt(move.path, atPath)) return fail(problem, move.path, errno);
    if (atPath == move.staged) {
        if (!steps.moveNew(move.path, stagedPathOf(journal, i))) return fail(problem, move.path, errno);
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

MovesEnded completeMoves(InstallJournal& journal, InstallSteps& steps, bool settling, std::string& error) {
    bool moved = makeFolders(journal, steps, error);
    for (size_t i = 0; moved && i < journal.moves.size(); ++i) moved = moveIn(journal, i, settling, steps, error);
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

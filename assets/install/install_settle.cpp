#include "assets/install/install_settle.h"

#include <cerrno>

#include <sys/stat.h>

#include "assets/install/install_cleanup.h"
#include "assets/install/install_journal.h"
#include "assets/install/install_moves.h"
#include "assets/install/install_record.h"

namespace varnu::assets {

namespace {

bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 || errno != ENOENT;
}

std::string cutOff(const std::string& target) { return "An earlier install into " + target + " was cut off, and "; }

bool unreadable(const std::string& target, const std::string& staging, std::string& error) {
    error = cutOff(target) + "what it left in " + staging + " cannot be read, so nothing was installed." +
            keptThereMessage(staging);
    return false;
}

/// A staging folder without a record: the install was cut off before its record was whole, when
/// the folder can hold nothing but the record's temporary file.
bool clearUnrecorded(const std::string& target, const std::string& staging, InstallSteps& steps, std::string& error) {
    if (!exists(staging)) return true;
    const std::string temporary = staging + "/" + kInstallRecordTemporaryName;
    if (exists(temporary)) steps.unlink(temporary);
    if (steps.removeFolder(staging) || errno == ENOENT) return true;
    return unreadable(target, staging, error);
}

}  // namespace

std::string keptThereMessage(const std::string& stagingFolder) {
    return " " + stagingFolder +
           " keeps, in numbered folders, the files that install moved aside (as <n>.old) and those it brought (as "
           "<n>.new): put back what you need, then remove it to install there again.";
}

bool settleEarlierInstall(const std::string& target, InstallSteps& steps, std::string& notice, std::string& error) {
    const std::string staging = targetStagingFolder(target);
    InstallJournal journal;
    const RecordRead read = readInstallRecord(staging, journal);
    if (read == RecordRead::Missing) return clearUnrecorded(target, staging, steps, error);
    if (read == RecordRead::Damaged || !resolveJournal(journal, target)) return unreadable(target, staging, error);

    std::string failure;
    MovesEnded ended = MovesEnded::Stuck;
    switch (journal.phase) {
        case InstallPhase::Staged:
            // Nothing of the target had changed: only its staging goes.
            if (cleanUpInstall(journal, steps)) return true;
            break;
        case InstallPhase::Moving: ended = completeMoves(journal, steps, true, 1, failure); break;
        case InstallPhase::Undoing: ended = undoMoves(journal, steps, failure); break;
        case InstallPhase::Finished:
        case InstallPhase::Undone:
            cleanUpInstall(journal, steps);
            ended = journal.phase == InstallPhase::Finished ? MovesEnded::Finished : MovesEnded::Undone;
            break;
    }
    if (ended == MovesEnded::Stuck && !failure.empty()) {
        error = cutOff(target) + "could be neither finished nor undone: " + failure + "." + keptThereMessage(staging);
        return false;
    }
    // What is left there is no longer all the install's, and a new install cannot begin beside it.
    if (exists(staging)) {
        error = cutOff(target) + "what it left in " + staging + " could not all be cleared away, so nothing was installed." +
                keptThereMessage(staging);
        return false;
    }
    const char* outcome = ended == MovesEnded::Finished ? "finished" : "undone";
    if (journal.phase != InstallPhase::Staged) {
        notice = "An earlier install into " + target + " had been cut off; it has now been " + outcome + ".";
    }
    return true;
}

}  // namespace varnu::assets

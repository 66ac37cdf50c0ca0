#include "assets/install/install_settle.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include "assets/install/folder_opener.h"
#include "assets/install/install_cleanup.h"
#include "assets/install/install_journal.h"
#include "assets/install/install_moves.h"
#include "assets/install/install_record.h"
#include "assets/pack_paths.h"

namespace varnu::assets {

namespace {

/// How opening what a cut-off install left went.
enum class Opened { Whole, Unreadable, Unproved };

std::string cutOff(const std::string& target) { return "An earlier install into " + target + " was cut off, and "; }

bool unreadable(const std::string& target, const std::string& staging, std::string& error) {
    error = cutOff(target) + "what it left in " + staging + " cannot be read, so nothing was installed." +
            keptThereMessage(staging);
    return false;
}

bool unproved(const std::string& target, const std::string& staging, const std::string& path, std::string& error) {
    error = cutOff(target) + "what stands at " + path + " cannot be told apart from the files it left, so nothing was installed." +
            keptThereMessage(staging);
    return false;
}

bool inTheWay(const std::string& target, const std::string& staging, std::string& error) {
    error = staging + " is in the way: an install keeps its files there while it works, and this is not an install's. "
                      "Move it elsewhere to install into " + target + ".";
    return false;
}

/// Opens area `area`'s staging folder and its buckets into `site`, and proves the folder is the
/// one the install made (where the record holds its identity); `unprovedAt` names a place that
/// could not be proved. A missing folder is opened as none: it holds nothing any more.
Opened openArea(InstallJournal& journal, InstallSite& site, FolderOpener& hosts, size_t area, std::string& unprovedAt) {
    OpenArea& open = site.areas[area];
    const StagingArea& recorded = journal.areas[area];
    unprovedAt = stagingFolderPath(journal, area);
    if (area > 0) {
        const int host = hosts.open(recorded.host);
        if (host < 0) return errno == ENOENT ? Opened::Whole : Opened::Unproved;
        open.folder.reset(openFolderIn(host, recorded.name));
        if (!open.folder.valid()) return errno == ENOENT ? Opened::Whole : Opened::Unproved;
    }
    FileIdentity found;
    if (!site.identities(open.folder.get(), "", found)) return Opened::Unproved;
    if (recorded.folder.exists() && compareIdentity(recorded.folder, found, false) != Sameness::Same) {
        return Opened::Unproved;
    }
    // Only a record still staging can name an area whose folder it had not yet recorded.
    if (!recorded.folder.exists() && journal.phase != InstallPhase::Staged) return Opened::Unreadable;
    for (const uint32_t bucket : bucketsIn(journal, area)) {
        open.buckets[bucket].reset(openFolderIn(open.folder.get(), bucketName(bucket)));
        if (!open.buckets[bucket].valid() && errno != ENOENT) {
            unprovedAt = stagingFolderPath(journal, area) + "/" + bucketName(bucket);
            return Opened::Unproved;
        }
    }
    return Opened::Whole;
}

/// Reads the staging logs into the journal's staged identities; false when one is not whole.
bool readStagingLogs(int own, InstallJournal& journal) {
    for (unsigned thread = 0; thread < kMaxInstallThreads; ++thread) {
        std::vector<uint8_t> bytes;
        const std::string name = stagingLogName(thread);
        struct stat status {};
        if (::fstatat(own, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return false;
        }
        if (!readInstallFile(own, name, bytes) || !decodeStagingLog(bytes, journal)) return false;
    }
    return true;
}

/// A staging folder without a record: the install was cut off before its record was whole, when
/// the folder can hold nothing but the record's temporary file.
bool clearUnrecorded(InstallSite& site, int own, const std::string& target, const std::string& staging,
                     std::string& error) {
    struct stat status {};
    if (::fstatat(own, kInstallRecordTemporaryName, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        site.steps.unlink(own, kInstallRecordTemporaryName);
    }
    if (site.steps.removeFolder(site.targetFd, kInstallStagingFolder) || errno == ENOENT) return true;
    if (errno == ENOTEMPTY || errno == EEXIST) return inTheWay(target, staging, error);
    return unreadable(target, staging, error);
}

}  // namespace

std::string keptThereMessage(const std::string& stagingFolder) {
    return " " + stagingFolder +
           " keeps, in numbered folders, the files that install moved aside (as <n>.old) and those it brought (as "
           "<n>.new), and " + pathIn(stagingFolder, kInstallListName) +
           " says where each one belongs: put back what you need, then remove " + stagingFolder +
           " to install there again.";
}

bool settleEarlierInstall(InstallSite& site, const std::string& target, std::string& notice, std::string& error) {
    const std::string staging = pathIn(target, kInstallStagingFolder);
    struct stat status {};
    if (::fstatat(site.targetFd, kInstallStagingFolder, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT || unreadable(target, staging, error);
    }
    if (!S_ISDIR(status.st_mode)) return inTheWay(target, staging, error);
    UniqueFd own(openFolderIn(site.targetFd, kInstallStagingFolder));
    if (!own.valid()) return unreadable(target, staging, error);

    InstallJournal journal;
    const RecordRead read = readInstallRecord(own.get(), journal);
    if (read == RecordRead::Missing) return clearUnrecorded(site, own.get(), target, staging, error);
    if (read == RecordRead::Damaged || !resolveJournal(journal, target)) return unreadable(target, staging, error);
    journal.thisRun = false;
    if (journal.phase == InstallPhase::Staged && !readStagingLogs(own.get(), journal)) {
        return unreadable(target, staging, error);
    }
    site.areas.clear();
    site.areas.resize(journal.areas.size());
    site.areas[0].folder = std::move(own);
    FolderOpener hosts(site.targetFd, journal.links);
    for (size_t area = 0; area < journal.areas.size(); ++area) {
        std::string unprovedAt;
        switch (openArea(journal, site, hosts, area, unprovedAt)) {
            case Opened::Whole: break;
            case Opened::Unreadable: return unreadable(target, staging, error);
            case Opened::Unproved: return unproved(target, staging, unprovedAt, error);
        }
    }

    std::string failure;
    MovesEnded ended = MovesEnded::Undone;
    switch (journal.phase) {
        case InstallPhase::Staged:
        case InstallPhase::Finished:
        case InstallPhase::Undone:
            cleanUpInstall(journal, site);
            ended = journal.phase == InstallPhase::Finished ? MovesEnded::Finished : MovesEnded::Undone;
            break;
        case InstallPhase::Moving:
        case InstallPhase::Undoing: ended = settleMoves(journal, site, failure); break;
    }
    if (ended == MovesEnded::Unproved) return unproved(target, staging, failure, error);
    if (ended == MovesEnded::Stuck) {
        error = cutOff(target) + "could be neither finished nor undone: " + failure + "." + keptThereMessage(staging);
        return false;
    }
    // What is left there is no longer all the install's, and a new install cannot begin beside it.
    if (::fstatat(site.targetFd, kInstallStagingFolder, &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
        error = cutOff(target) + "what it left in " + staging + " could not all be cleared away, so nothing was installed." +
                keptThereMessage(staging);
        return false;
    }
    site.areas.clear();
    const char* outcome = ended == MovesEnded::Finished ? "finished" : "undone";
    if (journal.phase != InstallPhase::Staged) {
        notice = "An earlier install into " + target + " had been cut off; it has now been " + outcome + ".";
    }
    return true;
}

}  // namespace varnu::assets

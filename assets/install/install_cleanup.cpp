#include "assets/install/install_cleanup.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>

#include "assets/install/install_record.h"

namespace varnu::assets {

namespace {

/// The move a name in a bucket folder belongs to, when it has the form "<i>.new" or "<i>.old"
/// of a move that waits in that folder.
bool moveNamed(const InstallJournal& journal, size_t area, const std::string& name, size_t& move, bool& isNew) {
    const size_t dot = name.find('.');
    if (dot == 0 || dot == std::string::npos || dot > 10) return false;
    const std::string suffix = name.substr(dot);
    if (suffix != ".new" && suffix != ".old") return false;
    for (size_t i = 0; i < dot; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
    }
    move = std::strtoull(name.c_str(), nullptr, 10);
    isNew = suffix == ".new";
    return move < journal.moves.size() && journal.moves[move].area == area &&
           name == std::to_string(move) + suffix;  // no leading zeros: one name a move
}

/// Whether the waiting file `name` of move `i` is the install's to remove in this phase.
bool removable(const InstallJournal& journal, size_t i, bool isNew, const std::string& path) {
    const InstallMove& move = journal.moves[i];
    FileIdentity standing;
    switch (journal.phase) {
        case InstallPhase::Staged: return isNew;
        case InstallPhase::Finished:
            // What was moved aside, and a staging name the moved-in file may still have.
            return identityAt(path, standing) && standing == (isNew ? move.staged : move.aside);
        case InstallPhase::Undone: return isNew && identityAt(path, standing) && standing == move.staged;
        default: return false;
    }
}

/// Removes what the install may remove from one bucket folder.
void clearBucket(const InstallJournal& journal, size_t area, const std::string& bucket, InstallSteps& steps) {
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(bucket.c_str()), ::closedir);
    if (!listing) return;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string name = entry->d_name;
        size_t i = 0;
        bool isNew = false;
        if (!moveNamed(journal, area, name, i, isNew)) continue;
        const std::string path = bucket + "/" + name;
        if (removable(journal, i, isNew, path)) steps.unlink(path);
    }
}

/// Removes the folder (rmdir) or file (unlink) at `path`, where one already gone counts as
/// removed; no step is taken for it then, so the steps of a clean-up are the same on every run.
bool removeIfThere(const std::string& path, bool folder, InstallSteps& steps) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 && errno == ENOENT) return true;
    return (folder ? steps.removeFolder(path) : steps.unlink(path)) || errno == ENOENT;
}

}  // namespace

bool cleanUpInstall(const InstallJournal& journal, InstallSteps& steps) {
    bool whole = true;
    for (size_t area = 0; area < journal.areas.size(); ++area) {
        for (const std::string& bucket : bucketFoldersIn(journal, area)) {
            clearBucket(journal, area, bucket, steps);
        }
    }
    if (journal.phase == InstallPhase::Undone) {
        // Only folders left empty go: one that holds anything else is not only the install's.
        for (auto folder = journal.folders.rbegin(); folder != journal.folders.rend(); ++folder) {
            FileIdentity standing;
            if (identityAt(folder->path, standing) && standing.type == FileType::Folder) {
                steps.removeFolder(folder->path);
            }
        }
    }
    for (size_t area = journal.areas.size(); area-- > 0;) {
        for (const std::string& bucket : bucketFoldersIn(journal, area)) whole = removeIfThere(bucket, true, steps) && whole;
        if (area > 0) whole = whole && removeIfThere(journal.areas[area].folder, true, steps);
    }
    if (!whole) return false;
    const std::string& own = journal.areas.front().folder;
    return removeIfThere(own + "/" + kInstallRecordTemporaryName, false, steps) &&
           removeIfThere(own + "/" + kInstallRecordName, false, steps) && removeIfThere(own, true, steps);
}

}  // namespace varnu::assets

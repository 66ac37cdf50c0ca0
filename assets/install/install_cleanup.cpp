// The clean-up once an install's outcome is fixed: the folders it made, then its staging areas.

#include "assets/install/install_cleanup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "assets/install/folder_opener.h"
#include "assets/install/staging_area.h"

namespace varnu::assets {

namespace {

/// The folders the install made, deepest first, while they are empty: one that holds anything
/// else is not only the install's. Made behind a link that now leads elsewhere, one is removed
/// where it was made; one behind a link read back from a record that cannot be proved to lead
/// where it did is left alone.
void removeMadeFolders(InstallJournal& journal, InstallSite& site) {
    FolderOpener opener = site.opener(journal, LinkReach::AsPlanned);
    for (auto folder = journal.folders.rbegin(); folder != journal.folders.rend(); ++folder) {
        const auto [parent, name] = splitRelative(folder->relative);
        const int fd = opener.open(parent);
        struct stat status {};
        if (fd >= 0 && ::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)) {
            site.steps.removeFolder(fd, name);
        }
    }
}

}  // namespace

bool cleanUpInstall(InstallJournal& journal, InstallSite& site) {
    clearBuckets(journal, site);
    if (journal.phase == InstallPhase::Undone) removeMadeFolders(journal, site);
    return removeStagingAreas(journal, site);
}

}  // namespace varnu::assets

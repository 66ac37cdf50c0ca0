// The clean-up once an install's outcome is fixed: the folders it made, then its staging areas.

#include "assets/install/install_cleanup.h"

#include "assets/install/folder_opener.h"
#include "assets/install/staging_area.h"

namespace varnu::assets {

namespace {

/// The folders the install made, deepest first, each only where what stands at its path is proved
/// to be the folder it made, and while it is empty: one another program made there, before the
/// install came to it or after, is never removed. Made behind a link that now leads elsewhere, one
/// is removed where it was made; one behind a link read back from a record that cannot be proved
/// to lead where it did is left alone.
void removeMadeFolders(InstallJournal& journal, InstallSite& site) {
    FolderOpener opener = site.opener(journal, LinkReach::AsPlanned);
    for (auto folder = journal.folders.rbegin(); folder != journal.folders.rend(); ++folder) {
        if (!folder->made.exists()) continue;
        const auto [parent, name] = splitRelative(folder->relative);
        const int fd = opener.open(parent);
        FileIdentity standing;
        if (fd >= 0 && site.identities(fd, name, standing) &&
            InstallSite::compare(journal, folder->made, standing) == Sameness::Same) {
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
